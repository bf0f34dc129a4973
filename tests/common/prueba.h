// prueba.h -- small helpers shared by the tests: a temporary root, file
// contents, captured standard error and scoped environment variables.
#ifndef KOR_TESTS_COMMON_PRUEBA_H
#define KOR_TESTS_COMMON_PRUEBA_H

#include <optional>
#include <string>
#include <vector>

namespace prueba {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
class DirectorioTemporal {
 public:
  DirectorioTemporal();
  ~DirectorioTemporal();
  DirectorioTemporal(const DirectorioTemporal&) = delete;
  DirectorioTemporal& operator=(const DirectorioTemporal&) = delete;

  const std::string& ruta() const { return ruta_; }
  std::string operator/(const std::string& relativa) const { return ruta_ + "/" + relativa; }

 private:
  std::string ruta_;
};

std::string leer_archivo(const std::string& ruta);
void escribir_archivo(const std::string& ruta, const std::string& contenido);
std::vector<std::string> lineas(const std::string& texto);
bool existe(const std::string& ruta);

// Sends standard error (file descriptor 2) to a file until texto() or the
// destructor restores it.
class CapturaStderr {
 public:
  CapturaStderr();
  ~CapturaStderr();
  CapturaStderr(const CapturaStderr&) = delete;
  CapturaStderr& operator=(const CapturaStderr&) = delete;

  // Restores standard error and returns what was written meanwhile.
  std::string texto();

 private:
  void restaurar();

  DirectorioTemporal dir_;
  int guardado_ = -1;
  std::string capturado_;
};

// Sets (or, with nullopt, unsets) an environment variable for the scope.
class VariableEntorno {
 public:
  VariableEntorno(const std::string& nombre, const std::optional<std::string>& valor);
  ~VariableEntorno();
  VariableEntorno(const VariableEntorno&) = delete;
  VariableEntorno& operator=(const VariableEntorno&) = delete;

 private:
  std::string nombre_;
  std::optional<std::string> anterior_;
};

}  // namespace prueba

#endif  // KOR_TESTS_COMMON_PRUEBA_H
