// entorno_posix.cpp -- environment variables through setenv and unsetenv.
#include "platform/entorno.h"

#include <cstdlib>

namespace plataforma {

int fijar_variable_entorno(const char* nombre, const char* valor) { return ::setenv(nombre, valor, 1); }

int quitar_variable_entorno(const char* nombre) { return ::unsetenv(nombre); }

}  // namespace plataforma
