// sockets_posix.cpp -- pending bytes, keep-alive timing and sends on POSIX
// systems.
#include "platform/sockets.h"

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include "platform/errores.h"

namespace plataforma {

int bytes_pendientes(ACE_HANDLE handle, int* n) {
  int pendientes = 0;
  if (::ioctl(handle, FIONREAD, &pendientes) == -1) return -1;
  *n = pendientes;
  return 0;
}

ssize_t recibir_sin_esperar(ACE_HANDLE handle, char* destino, size_t largo) {
  return ::recv(handle, destino, largo, MSG_DONTWAIT);
}

namespace {

int fijar_entero(ACE_HANDLE handle, int nivel, int opcion, int valor) {
  return ::setsockopt(handle, nivel, opcion, &valor, sizeof valor);
}

}  // namespace

// ACE_OS::setsockopt would turn every failure into ENOTSUP here; only the
// unsupported ones become that.
int fijar_opcion_entera(ACE_HANDLE handle, int nivel, int nombre, int valor) {
  if (fijar_entero(handle, nivel, nombre, valor) == 0) return 0;
  if (es_opcion_no_soportada(errno)) errno = ENOTSUP;
  return -1;
}

// Linux takes the idle time and the interval in seconds, as given.
int activar_keepalive(ACE_HANDLE handle, int inactividad, int intervalo, EstadoKeepalive* salida) {
  if (salida != nullptr) *salida = EstadoKeepalive();
  if (fijar_entero(handle, SOL_SOCKET, SO_KEEPALIVE, 1) == -1) return -1;
  if (fijar_entero(handle, IPPROTO_TCP, TCP_KEEPIDLE, inactividad) == -1) return -1;
  if (fijar_entero(handle, IPPROTO_TCP, TCP_KEEPINTVL, intervalo) == -1) return -1;
  return 0;
}

bool opcion_keepalive(int cual, int* nivel, int* nombre) {
  static const int kNombres[] = {TCP_KEEPIDLE, TCP_KEEPINTVL, TCP_KEEPCNT};
  if (cual < 0 || cual > 2) return false;
  *nivel = IPPROTO_TCP;
  *nombre = kNombres[cual];
  return true;
}

// MSG_DONTWAIT makes this one call non-blocking whatever the socket's mode;
// MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
ssize_t enviar_sin_esperar(ACE_HANDLE handle, const char* datos, size_t largo) {
  ssize_t rc;
  do {
    rc = ::send(handle, datos, largo, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (rc == -1 && errno == EINTR);
  return rc;
}

ssize_t enviar_sin_esperar_v(ACE_HANDLE handle, const Trozo* trozos, int n) {
  const int kMaxTrozos = 64;  // far below IOV_MAX; the caller sends again for the rest
  iovec iov[kMaxTrozos];
  int cantidad = 0;
  for (int i = 0; i < n && cantidad < kMaxTrozos; ++i) {
    if (trozos[i].largo == 0) continue;
    iov[cantidad].iov_base = const_cast<char*>(trozos[i].datos);
    iov[cantidad].iov_len = trozos[i].largo;
    ++cantidad;
  }
  if (cantidad == 0) return 0;
  msghdr mensaje = {};
  mensaje.msg_iov = iov;
  mensaje.msg_iovlen = static_cast<size_t>(cantidad);
  ssize_t rc;
  do {
    rc = ::sendmsg(handle, &mensaje, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (rc == -1 && errno == EINTR);
  return rc;
}

// A blocked recv returns 0 once the reading side is shut down.
int cortar_lectura(ACE_HANDLE handle) { return ::shutdown(handle, SHUT_RD); }

}  // namespace plataforma
