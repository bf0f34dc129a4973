// servicio_posix.cpp -- POSIX has no service manager wired in: every request
// fails with ENOTSUP, so the caller reports an honest "Operation not
// supported" and the agent runs in console mode only. A daemon mode would
// take the process here (despachar) without changing any caller.
#include "platform/servicio.h"

#include <cerrno>

namespace plataforma {
namespace {

int no_soportado() {
  errno = ENOTSUP;
  return -1;
}

}  // namespace

int GestorServicio::insertar(int, const char*) { return no_soportado(); }
int GestorServicio::quitar() { return no_soportado(); }
int GestorServicio::iniciar() { return no_soportado(); }
int GestorServicio::detener() { return no_soportado(); }
int GestorServicio::cambiar_inicio(int) { return no_soportado(); }
int GestorServicio::despachar(CuerpoServicio&) { return no_soportado(); }
int GestorServicio::informar(EstadoServicio) { return no_soportado(); }

}  // namespace plataforma
