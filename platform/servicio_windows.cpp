// servicio_windows.cpp -- the service control manager is not wired in yet:
// every request fails with ERROR_CALL_NOT_IMPLEMENTED (and ENOTSUP), so the
// caller reports it and the agent runs in console mode only.
#include "platform/servicio.h"

#include <cerrno>
#include <windows.h>

namespace plataforma {
namespace {

int no_soportado() {
  errno = ENOTSUP;
  ::SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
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
