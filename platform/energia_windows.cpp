// energia_windows.cpp -- keeps the system out of sleep while the process runs.
#include "platform/energia.h"

#include <windows.h>

namespace plataforma {

void mantener_despierto() { ::SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED); }

}  // namespace plataforma
