// escucha_posix.cpp -- a listening address on POSIX: reused, never shared.
#include "platform/escucha.h"

#include "platform/sockets.h"

namespace plataforma {

int reservar_direccion(ACE_HANDLE handle) { return fijar_opcion_entera(handle, SOL_SOCKET, SO_REUSEADDR, 1); }

}  // namespace plataforma
