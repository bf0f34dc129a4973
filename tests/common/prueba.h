// prueba.h -- small helpers shared by the tests: a temporary root, file
// contents, captured standard error and scoped environment variables.
#ifndef KOR_TESTS_COMMON_PRUEBA_H
#define KOR_TESTS_COMMON_PRUEBA_H

#include <cstdio>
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

// The file's bytes, with a CR before an LF dropped (text written on Windows).
std::string leer_archivo(const std::string& ruta);
void escribir_archivo(const std::string& ruta, const std::string& contenido);
std::vector<std::string> lineas(const std::string& texto);
bool existe(const std::string& ruta);

// Sends an output stream to a file until texto() or the destructor restores
// it.
class CapturaSalida {
 public:
  // `flujo` is the C stream written to file descriptor `fd`.
  CapturaSalida(FILE* flujo, int fd);
  ~CapturaSalida();
  CapturaSalida(const CapturaSalida&) = delete;
  CapturaSalida& operator=(const CapturaSalida&) = delete;

  // Restores the stream and returns what was written meanwhile.
  std::string texto();

 private:
  void restaurar();

  DirectorioTemporal dir_;
  FILE* flujo_;
  int fd_;
  int guardado_ = -1;
  std::string capturado_;
};

// Standard error (file descriptor 2) and standard output (1).
class CapturaStderr : public CapturaSalida {
 public:
  CapturaStderr() : CapturaSalida(stderr, 2) {}
};
class CapturaStdout : public CapturaSalida {
 public:
  CapturaStdout() : CapturaSalida(stdout, 1) {}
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
