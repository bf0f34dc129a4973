// energia_posix.cpp -- no per-process sleep inhibition on POSIX.
#include "platform/energia.h"

namespace plataforma {

void mantener_despierto() {}

}  // namespace plataforma
