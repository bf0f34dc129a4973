// st_wrk.h -- the agent state every task shares: stop and trading-window
// flags, the exit code asked for, the process log, the settings store,
// version and settings texts, the clock snapshot and the prefix from which
// session keys are derived. What a session learns from the host is the
// session's own (EstadoSesion).
#ifndef KOR_CONTROL_ST_WRK_H
#define KOR_CONTROL_ST_WRK_H

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

#include "control/Configuracion.h"
#include "libnub-1.0/nubLog.h"

// Local time of the last refresh, with the derived forms the tasks log.
struct Reloj {
  int dia = 0;
  int mes = 0;  // 1..12
  int anio = 0;
  int hora = 0;
  int minuto = 0;
  int segundo = 0;
  long microsegundos = 0;
  int dia_semana = 0;
  int fecha = 0;  // AAAAMMDD
  int hhmmss = 0;
  int milisegundos = 0;
};

class st_wrk {
 public:
  static constexpr size_t kTexto = 300;
  static constexpr size_t kParametros = 8000;
  static constexpr size_t kPrefijoClave = 9;
  // The key-derivation prefix in force until start-up installs the
  // PREFIJO_CLAVE setting.
  static const char kPrefijoClaveDefecto[];

  st_wrk();
  ~st_wrk();
  st_wrk(const st_wrk&) = delete;
  st_wrk& operator=(const st_wrk&) = delete;

  // The process-wide instance, created on first use and destroyed after
  // every other process-wide object (so the log outlives its writers).
  static st_wrk& instancia();

  void actualizar_reloj();
  Reloj reloj();

  // Installs the process log and lets it ask this state for the build date
  // and the settings listing it repeats at the top of each new file. Set
  // once during start-up, before other threads exist.
  void set_log(NUB::nubLog* log);

  // The version, program and service texts keep at most 299 characters.
  void set_verinfo(const std::string& texto);
  void set_nombre_programa(const std::string& texto);
  void set_nombre_servicio(const std::string& texto);
  std::string verinfo() const;
  std::string nombre_programa() const;
  std::string nombre_servicio() const;

  // The settings listing keeps at most 7999 characters.
  void set_parametros(const std::string& texto);
  std::string parametros() const;

  void set_build(const char* fecha, const char* hora);
  const char* build_fecha() const { return build_fecha_; }
  const char* build_hora() const { return build_hora_; }

  // The 9-character prefix of the session-key derivation, checked by the
  // caller; kept to 9 characters. Key material: never log it.
  void set_prefijo_clave(const std::string& prefijo);
  std::string prefijo_clave() const;

  // The agent must end with exit code `codigo` (-1 when the trading window
  // has closed): records the code, sets `stop` and runs the wake-up hook, so
  // the control task leaves its event loop and shuts down in order. Any
  // thread may call it; the first code stays.
  void pedir_fin(int codigo);
  // The exit code asked for by pedir_fin, 0 when none was.
  int codigo_salida() const { return codigo_salida_.load(); }
  // What wakes the control task (its reactor's notification); set by the
  // control task before any other task exists, cleared before it ends.
  void set_despertar(std::function<void()> despertar);

  // A session with the host has started (`alta`) or ended: the session
  // counter that other processes look at follows. The control task installs
  // the counter; without one nothing is counted.
  void contar_sesion(bool alta);
  void set_contador_sesiones(std::function<void(bool)> contar);

  std::atomic<bool> stop{false};
  std::atomic<bool> fuerahorario{false};
  NUB::nubLog* log = nullptr;
  Configuracion cfg;
  std::string seccion;

 private:
  template <size_t N>
  void fijar(char (&destino)[N], const std::string& texto);
  template <size_t N>
  std::string leer(const char (&origen)[N]) const;

  mutable std::mutex lock_;  // guards reloj_ and the texts below
  Reloj reloj_;
  char verinfo_[kTexto] = {};
  char nombre_programa_[kTexto] = {};
  char nombre_servicio_[kTexto] = {};
  char parametros_[kParametros] = {};
  const char* build_fecha_ = "";
  const char* build_hora_ = "";
  char prefijo_clave_[kPrefijoClave + 1] = {};
  std::atomic<int> codigo_salida_{0};
  std::atomic<bool> fin_pedido_{false};
  std::mutex lock_despertar_;
  std::function<void()> despertar_;  // guarded by lock_despertar_
  std::mutex lock_contador_;
  std::function<void(bool)> contador_;  // guarded by lock_contador_
};

#endif  // KOR_CONTROL_ST_WRK_H
