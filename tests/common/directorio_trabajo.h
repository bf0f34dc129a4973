// directorio_trabajo.h -- the process's working directory moved for a
// scope, as the agent moves it to its root at start-up (files such as
// "DLV.id" live there).
#ifndef KOR_TESTS_COMMON_DIRECTORIO_TRABAJO_H
#define KOR_TESTS_COMMON_DIRECTORIO_TRABAJO_H

#include <stdexcept>
#include <string>
#include <unistd.h>

namespace prueba {

class DirectorioTrabajo {
 public:
  explicit DirectorioTrabajo(const std::string& ruta) {
    char actual[4096];
    if (getcwd(actual, sizeof actual) == nullptr) throw std::runtime_error("getcwd");
    anterior_ = actual;
    if (chdir(ruta.c_str()) != 0) throw std::runtime_error("chdir " + ruta);
  }
  ~DirectorioTrabajo() {
    if (chdir(anterior_.c_str()) != 0) {
      // Nothing to be done: the test process ends soon after.
    }
  }
  DirectorioTrabajo(const DirectorioTrabajo&) = delete;
  DirectorioTrabajo& operator=(const DirectorioTrabajo&) = delete;

 private:
  std::string anterior_;
};

}  // namespace prueba

#endif  // KOR_TESTS_COMMON_DIRECTORIO_TRABAJO_H
