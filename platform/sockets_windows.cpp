// sockets_windows.cpp -- pending bytes, keep-alive timing and sends through
// Winsock.
#include "platform/sockets.h"

#include <winsock2.h>
#include <mstcpip.h>
#include <cerrno>

#include <ace/OS_NS_sys_socket.h>

namespace plataforma {

int bytes_pendientes(ACE_HANDLE handle, int* n) {
  u_long pendientes = 0;
  if (::ioctlsocket(reinterpret_cast<SOCKET>(handle), FIONREAD, &pendientes) == SOCKET_ERROR) {
    errno = ::WSAGetLastError();
    return -1;
  }
  *n = static_cast<int>(pendientes);
  return 0;
}

// ACE already reports WSAEOPNOTSUPP and WSAENOPROTOOPT as ENOTSUP and
// every other failure as the Winsock error.
int fijar_opcion_entera(ACE_HANDLE handle, int nivel, int nombre, int valor) {
  return ACE_OS::setsockopt(handle, nivel, nombre, reinterpret_cast<const char*>(&valor), sizeof valor);
}

// Winsock takes the keep-alive timing in milliseconds, in one call.
int activar_keepalive(ACE_HANDLE handle, int inactividad, int intervalo, EstadoKeepalive* salida) {
  tcp_keepalive entrada = {1, static_cast<u_long>(inactividad) * 1000u,
                           static_cast<u_long>(intervalo) * 1000u};
  tcp_keepalive respuesta = {0, 0, 0};
  DWORD devueltos = 0;
  const int rc = ::WSAIoctl(reinterpret_cast<SOCKET>(handle), SIO_KEEPALIVE_VALS, &entrada, sizeof entrada,
                            &respuesta, sizeof respuesta, &devueltos, nullptr, nullptr);
  if (salida != nullptr) {
    salida->activo = static_cast<int>(respuesta.onoff);
    salida->tiempo = static_cast<int>(respuesta.keepalivetime);
    salida->intervalo = static_cast<int>(respuesta.keepaliveinterval);
  }
  if (rc == SOCKET_ERROR) {
    errno = ::WSAGetLastError();
    return -1;
  }
  return 0;
}

// Winsock has no per-call non-blocking flag. The caller has waited until the
// socket is writable, so a send of what fits in one segment returns at once
// in practice; the socket's mode is left alone.
ssize_t enviar_sin_esperar(ACE_HANDLE handle, const char* datos, size_t largo) {
  const size_t kTramo = 1460;
  const int pedido = static_cast<int>(largo < kTramo ? largo : kTramo);
  const int rc = ::send(reinterpret_cast<SOCKET>(handle), datos, pedido, 0);
  if (rc == SOCKET_ERROR) {
    errno = ::WSAGetLastError();
    return -1;
  }
  return rc;
}

}  // namespace plataforma
