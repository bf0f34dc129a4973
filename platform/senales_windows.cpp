// senales_windows.cpp -- Winsock reports a write to a closed peer as an
// error; there is no signal to ignore.
#include "platform/senales.h"

namespace plataforma {

void ignorar_escritura_sin_lector() {}

}  // namespace plataforma
