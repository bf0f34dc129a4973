// Pantalla.h -- the console lines of a tool, written whole from any thread:
// one line per unit (unless silenced), notices and errors.
#ifndef KOR_TOOLS_COMUN_PANTALLA_H
#define KOR_TOOLS_COMUN_PANTALLA_H

#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>

#include <ace/config-all.h>

namespace herramientas {

class Pantalla {
 public:
  // `programa` begins notices and errors; `silencio` drops the unit lines.
  Pantalla(const char* programa, bool silencio);
  Pantalla(const Pantalla&) = delete;
  Pantalla& operator=(const Pantalla&) = delete;

  // One unit that went by: "<quien> <sentido> <largo> <clase> <texto>",
  // unless silenced; an empty `quien` is left out. `sentido` is "<-" for
  // received, "->" for sent.
  void unidad(const std::string& quien, const char* sentido, size_t largo, const std::string& clase,
              const std::string& texto);
  // A line on standard output, always written.
  void aviso(const char* formato, ...) ACE_GCC_FORMAT_ATTRIBUTE(printf, 2, 3);
  // A line on standard error, always written.
  void error(const char* formato, ...) ACE_GCC_FORMAT_ATTRIBUTE(printf, 2, 3);

  bool silencio() const { return silencio_; }

 private:
  void escribir(FILE* flujo, const std::string& linea);

  const char* programa_;
  const bool silencio_;
  std::mutex mtx_;  // one line at a time, so lines of two threads never mix
};

}  // namespace herramientas

#endif  // KOR_TOOLS_COMUN_PANTALLA_H
