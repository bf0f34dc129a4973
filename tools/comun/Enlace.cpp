// Enlace.cpp -- waits, receives and sends that leave the socket's mode alone.
#include "tools/comun/Enlace.h"

#include <cerrno>

#include <ace/ACE.h>
#include <ace/OS_NS_sys_socket.h>

#include "platform/errores.h"
#include "platform/sockets.h"

namespace herramientas {

namespace {

// How long one wait for room lasts before `parar` is looked at again.
const ACE_Time_Value kTramoEnvio(0, 250000);

}  // namespace

int Enlace::esperar(const ACE_Time_Value& limite) {
  const int rc = ACE::handle_read_ready(stream_.get_handle(), &limite);
  const int error = errno;
  if (rc > 0) return 1;
  // ACE reports a limit that passed as -1 with ETIME.
  if (rc == 0 || plataforma::es_limite_tiempo(error) || plataforma::es_interrupcion(error)) return 0;
  return -1;
}

ssize_t Enlace::recibir(char* destino, size_t n) {
  for (;;) {
    const ssize_t rc = stream_.recv(destino, n);
    if (rc >= 0 || !plataforma::es_interrupcion(errno)) return rc;
  }
}

bool Enlace::enviar(const char* datos, size_t n, const std::atomic<bool>& parar) {
  size_t hechos = 0;
  while (hechos < n) {
    if (plataforma::enviar_todo(stream_.get_handle(), datos, n, &hechos, &kTramoEnvio) == 0) return true;
    const int error = errno;
    if (!plataforma::es_limite_tiempo(error) || parar) return false;
  }
  return true;
}

void Enlace::cortar() {
  if (stream_.get_handle() != ACE_INVALID_HANDLE) ACE_OS::shutdown(stream_.get_handle(), ACE_SHUTDOWN_BOTH);
}

void Enlace::cerrar() { stream_.close(); }

}  // namespace herramientas
