// estado_prueba.h -- an agent state of a test's own: a log file in a
// temporary root at a chosen threshold, and a settings store with the
// section KORDLV.
#ifndef KOR_TESTS_COMMON_ESTADO_PRUEBA_H
#define KOR_TESTS_COMMON_ESTADO_PRUEBA_H

#include <chrono>
#include <string>
#include <thread>

#include "common/prueba.h"
#include "control/st_wrk.h"

namespace prueba {

class EstadoPrueba {
 public:
  static constexpr const char* kSeccion = "KORDLV";

  explicit EstadoPrueba(int nivel = 400) : raiz_("KORROOTDIR", dir_.ruta()) {
    {
      CapturaStderr silencio;  // crear_log reports its mode on standard error
      estado_.set_log(NUB::crear_log("KORDLV", "log", "KORROOTDIR", 10, 2));
    }
    if (estado_.log != nullptr) estado_.log->set_nivel(nivel);
    estado_.cfg.open();
    estado_.cfg.crear_seccion(kSeccion);
  }
  EstadoPrueba(const EstadoPrueba&) = delete;
  EstadoPrueba& operator=(const EstadoPrueba&) = delete;

  st_wrk& estado() { return estado_; }
  // The temporary root: the log is in its log/ folder.
  const std::string& raiz() const { return dir_.ruta(); }
  void fijar(const char* clave, const char* valor) { estado_.cfg.set(kSeccion, clave, valor); }

  // What the log holds so far (each line is flushed as it is written).
  std::string log() const { return leer_archivo(dir_ / "log/KORDLV.log"); }

  // Waits until the log holds `texto`, polling the file; false after
  // `segundos` without it.
  bool esperar_log(const std::string& texto, int segundos = 10) const {
    const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(segundos);
    while (log().find(texto) == std::string::npos) {
      if (std::chrono::steady_clock::now() > fin) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

 private:
  DirectorioTemporal dir_;
  VariableEntorno raiz_;
  st_wrk estado_;
};

}  // namespace prueba

#endif  // KOR_TESTS_COMMON_ESTADO_PRUEBA_H
