// entorno_windows.cpp -- environment variables through the C runtime's
// _putenv_s, whose changes getenv sees (an empty value removes the name).
#include "platform/entorno.h"

#include <cerrno>
#include <cstdlib>

namespace plataforma {

int fijar_variable_entorno(const char* nombre, const char* valor) {
  const errno_t error = ::_putenv_s(nombre, valor);
  if (error == 0) return 0;
  errno = error;
  return -1;
}

int quitar_variable_entorno(const char* nombre) { return fijar_variable_entorno(nombre, ""); }

}  // namespace plataforma
