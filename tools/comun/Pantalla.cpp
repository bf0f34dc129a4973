// Pantalla.cpp -- whole console lines from any thread.
#include "tools/comun/Pantalla.h"

#include <cstdarg>
#include <cstdio>

namespace herramientas {

namespace {

std::string formatear(const char* formato, va_list argumentos) {
  char texto[1024];
  std::vsnprintf(texto, sizeof texto, formato, argumentos);
  return texto;
}

}  // namespace

Pantalla::Pantalla(const char* programa, bool silencio) : programa_(programa), silencio_(silencio) {}

void Pantalla::unidad(const std::string& quien, const char* sentido, size_t largo, const std::string& clase,
                      const std::string& texto) {
  if (silencio_) return;
  char cabeza[128];
  std::snprintf(cabeza, sizeof cabeza, "%s%s%s %5zu %-9s ", quien.c_str(), quien.empty() ? "" : " ", sentido,
                largo, clase.c_str());
  escribir(stdout, cabeza + texto + "\n");
}

void Pantalla::aviso(const char* formato, ...) {
  va_list argumentos;
  va_start(argumentos, formato);
  const std::string texto = formatear(formato, argumentos);
  va_end(argumentos);
  escribir(stdout, std::string(programa_) + ": " + texto + "\n");
}

void Pantalla::error(const char* formato, ...) {
  va_list argumentos;
  va_start(argumentos, formato);
  const std::string texto = formatear(formato, argumentos);
  va_end(argumentos);
  escribir(stderr, std::string(programa_) + ": " + texto + "\n");
}

// Flushed at every line: whoever reads the tool through a pipe (a script, a
// test) sees each line as soon as it happens.
void Pantalla::escribir(FILE* flujo, const std::string& linea) {
  std::lock_guard<std::mutex> guard(mtx_);
  std::fwrite(linea.data(), 1, linea.size(), flujo);
  std::fflush(flujo);
}

}  // namespace herramientas
