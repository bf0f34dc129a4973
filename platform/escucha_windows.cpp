// escucha_windows.cpp -- a listening address on Windows: for this socket
// alone.
#include "platform/escucha.h"

#include <winsock2.h>

#include "platform/sockets.h"

namespace plataforma {

int reservar_direccion(ACE_HANDLE handle) {
  return fijar_opcion_entera(handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1);
}

}  // namespace plataforma
