// sockets_windows.cpp -- pending bytes, receives and sends that do not
// wait, and keep-alive timing through Winsock.
#include "platform/sockets.h"

#include <winsock2.h>
#include <mstcpip.h>
#include <windows.h>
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

// Winsock's per-option keep-alive settings (seconds), as its headers number
// them: TCP_KEEPALIVE (the idle time), TCP_KEEPINTVL and TCP_KEEPCNT.
bool opcion_keepalive(int cual, int* nivel, int* nombre) {
  static const int kNombres[] = {3, 17, 16};
  if (cual < 0 || cual > 2) return false;
  *nivel = IPPROTO_TCP;
  *nombre = kNombres[cual];
  return true;
}

// Winsock has no per-call non-blocking flag: a receive of no more than the
// socket reports pending does not wait.
ssize_t recibir_sin_esperar(ACE_HANDLE handle, char* destino, size_t largo) {
  int pendientes = 0;
  if (bytes_pendientes(handle, &pendientes) == -1) return -1;
  if (pendientes <= 0) {
    errno = EWOULDBLOCK;
    return -1;
  }
  const int pedidos = static_cast<size_t>(pendientes) < largo ? pendientes : static_cast<int>(largo);
  const int rc = ::recv(reinterpret_cast<SOCKET>(handle), destino, pedidos, 0);
  if (rc == SOCKET_ERROR) {
    errno = ::WSAGetLastError();
    return -1;
  }
  return rc;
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

// Winsock has no per-call non-blocking flag, and a writable socket may still
// block a send (Wine's does, once the peer stops reading): the socket is
// non-blocking for the one send, in what fits in one segment, then blocking
// again. A reader's blocked receive is not affected; a timed one switches the
// mode the same way (ACE does), so a receive that meets the non-blocking
// mode reports a would-block, which the readers take as "try again". Where
// the mode cannot be switched the send is a plain one. The pieces that fit
// in the segment go in one WSASend.
ssize_t enviar_sin_esperar_v(ACE_HANDLE handle, const Trozo* trozos, int n) {
  const SOCKET socket = reinterpret_cast<SOCKET>(handle);
  const size_t kTramo = 1460;
  const int kMaxTrozos = 64;
  WSABUF buffers[kMaxTrozos];
  DWORD cantidad = 0;
  size_t pedido = 0;
  for (int i = 0; i < n && cantidad < static_cast<DWORD>(kMaxTrozos) && pedido < kTramo; ++i) {
    if (trozos[i].largo == 0) continue;
    const size_t tomado = trozos[i].largo < kTramo - pedido ? trozos[i].largo : kTramo - pedido;
    buffers[cantidad].buf = const_cast<char*>(trozos[i].datos);
    buffers[cantidad].len = static_cast<ULONG>(tomado);
    ++cantidad;
    pedido += tomado;
  }
  if (cantidad == 0) return 0;
  u_long sin_bloqueo = 1;
  const bool cambiado = ::ioctlsocket(socket, FIONBIO, &sin_bloqueo) == 0;
  DWORD enviados = 0;
  const int rc = ::WSASend(socket, buffers, cantidad, &enviados, 0, nullptr, nullptr);
  const int error = ::WSAGetLastError();
  if (cambiado) {
    u_long con_bloqueo = 0;
    ::ioctlsocket(socket, FIONBIO, &con_bloqueo);
  }
  if (rc == SOCKET_ERROR) {
    errno = error;
    return -1;
  }
  return static_cast<ssize_t>(enviados);
}

ssize_t enviar_sin_esperar(ACE_HANDLE handle, const char* datos, size_t largo) {
  const Trozo trozo{datos, largo};
  return enviar_sin_esperar_v(handle, &trozo, 1);
}

// Shutting down the receiving side does not wake a recv already blocked on
// the socket: that one is cancelled (it fails with WSA_OPERATION_ABORTED).
// The shutdown comes first, so a read that starts after the cancel fails
// too.
int cortar_lectura(ACE_HANDLE handle) {
  const SOCKET socket = reinterpret_cast<SOCKET>(handle);
  int rc = 0;
  if (::shutdown(socket, SD_RECEIVE) == SOCKET_ERROR) {
    errno = ::WSAGetLastError();
    rc = -1;
  }
  if (!::CancelIoEx(reinterpret_cast<HANDLE>(socket), nullptr) && ::GetLastError() != ERROR_NOT_FOUND) {
    errno = static_cast<int>(::GetLastError());
    rc = -1;
  }
  return rc;
}

}  // namespace plataforma
