// agente_prueba.h -- the real kordlv program run as a user runs it: an
// installation root of its own (<root>/bin/kordlv beside its KORDLV.cfg),
// started in console mode as a child process, stopped with a signal by pid.
#ifndef KOR_TESTS_COMMON_AGENTE_PRUEBA_H
#define KOR_TESTS_COMMON_AGENTE_PRUEBA_H

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

#include "common/prueba.h"

namespace prueba {

// How many times slower the agent runs under a sanitizer: waits for what it
// must do are stretched by it (none is a speed goal).
#if defined(__SANITIZE_THREAD__)
constexpr int kLentitud = 6;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int kLentitud = 3;
#else
constexpr int kLentitud = 1;
#endif

// "HH:MM:SS" of the local time `segundos` from now, for trading windows that
// open or close during a test.
std::string hora_mas(int segundos);
// Seconds since local midnight now.
long segundos_de_hoy();

// One configured connection of a test: its kind (0 standard, 1 Fix), the
// host's port and the port its clients connect to.
struct ConexionPrueba {
  int tipo;
  int puerto_host;
  int puerto_local;
};

// A configuration for the agent: every connection of `conexiones`, the
// settings every process-level test shares (the whole day as the trading
// window, every address on loopback, short waits), then `ajustes`, which
// add keys or replace shared ones.
std::string configuracion_prueba(const std::vector<ConexionPrueba>& conexiones,
                                 const std::map<std::string, std::string>& ajustes = {});

class AgentePrueba {
 public:
  // `programa` is the built kordlv; the root links it as <root>/bin/kordlv.
  explicit AgentePrueba(const std::string& programa);
  // Kills a child still running (by its pid) and reaps it.
  ~AgentePrueba();
  AgentePrueba(const AgentePrueba&) = delete;
  AgentePrueba& operator=(const AgentePrueba&) = delete;

  // Writes <root>/bin/KORDLV.cfg.
  void configurar(const std::string& contenido);
  // Starts `<root>/bin/kordlv KORDLV -d` from <root>/bin, its standard
  // output and error into files of the root; `<root>/bin/kordlv KORDLV`,
  // service mode, as systemd starts the packaged unit, when `servicio`.
  // False when it cannot start.
  bool arrancar(bool servicio = false);
  // Sends `senal` to the child.
  void senalar(int senal);
  // Waits at most `segundos` for the child to end; its exit status (0..255)
  // then, -1 when it did not exit normally or did not end in time.
  int esperar_fin(int segundos = 30);
  bool corriendo() const { return hijo_ > 0; }
  // The child's pid while it runs (for /proc); -1 once it has ended.
  pid_t pid() const { return hijo_; }

  // Waits until the log holds `texto` (from `desde` on); false after
  // `segundos` or when the child has ended without writing it.
  bool esperar_log(const std::string& texto, int segundos = 30, size_t desde = 0);
  // Waits until the log shows the listener of `puerto` on `direccion`
  // opened (from `desde` on); false after `segundos`.
  bool esperar_escucha(int puerto, size_t desde = 0, int segundos = 30,
                       const std::string& direccion = "127.0.0.1");
  std::string log() const;
  std::string salida() const;
  std::string error() const;
  const std::string& raiz() const { return raiz_.ruta(); }

 private:
  DirectorioTemporal raiz_;
  pid_t hijo_ = -1;
  int estado_ = -1;
};

}  // namespace prueba

#endif  // KOR_TESTS_COMMON_AGENTE_PRUEBA_H
