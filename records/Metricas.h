// Metricas.h -- what the agent counts while it runs, for its live view
// (the status endpoint, the service manager's status line): per connection
// the sessions, their ends, what crossed each way, the host's addresses and
// the queues; per session what its end line reports; for the whole agent
// its state and trading window.
//
// The record path pays relaxed atomic increments only: the counters are
// plain atomics bumped by the task that cuts or sends, and a latency is one
// bucket's increment. Everything else (the standing sessions, the queues'
// depths) is read when someone asks, under the registry's lock, which the
// record path never takes.
#ifndef KOR_RECORDS_METRICAS_H
#define KOR_RECORDS_METRICAS_H

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "records/EstadoSesion.h"

class ColaSesion;

// The two directions of a connection.
enum Sentido : int {
  kClienteHost = 0,  // from the local client to the market host
  kHostCliente = 1,  // from the market host to the local client
};
constexpr int kSentidos = 2;

// The causes a session may end for, CausaFin::ninguna excluded, in the
// order of CausaFin.
constexpr int kCausas = static_cast<int>(CausaFin::error_interno);

// Nanoseconds of the monotonic clock (the one clock read of a receive).
uint64_t reloj_ns();

// A latency histogram with fixed buckets, 5 us to 1 s, and the sum of what
// it has seen. anotar is two relaxed increments and a short search. Each
// has cache lines of its own: one thread fills it while others fill theirs.
class alignas(64) Histograma {
 public:
  static constexpr int kCubetas = 17;
  // The buckets' upper bounds in nanoseconds (le="5e-06" ... le="1");
  // a last, unbounded bucket follows them.
  static const std::array<uint64_t, kCubetas> kLimites;

  // `cuantos` events that took `ns` nanoseconds each.
  void anotar(uint64_t ns, uint64_t cuantos = 1);

  struct Foto {
    std::array<uint64_t, kCubetas + 1> cubetas{};  // per bucket, not cumulative; last: above 1 s
    uint64_t cuenta = 0;
    double suma_segundos = 0;
  };
  Foto foto() const;

 private:
  std::array<std::atomic<uint64_t>, kCubetas + 1> cubetas_{};
  std::atomic<uint64_t> suma_ns_{0};
};

// Connection n's counters. The tasks of its sessions bump them; the view
// reads them at any time. Made once per connection by the registry and
// never moved or freed while the process runs.
class MetricasConexion {
 public:
  MetricasConexion(int conexion, int puerto, std::string clase, std::string rol)
      : conexion_(conexion), puerto_(puerto), clase_(std::move(clase)), rol_(std::move(rol)) {}
  MetricasConexion(const MetricasConexion&) = delete;
  MetricasConexion& operator=(const MetricasConexion&) = delete;

  int conexion() const { return conexion_; }
  int puerto() const { return puerto_; }
  const std::string& clase() const { return clase_; }  // "standard" or "fix"
  const std::string& rol() const { return rol_; }      // ROL_n: "MCAS", "MCNG", ...

  // The record path: a receive of `registros` units, `bytes` long, handed
  // on in direction `sentido`.
  void contar(Sentido sentido, uint64_t registros, uint64_t bytes) {
    cuentas_[sentido].registros.fetch_add(registros, std::memory_order_relaxed);
    cuentas_[sentido].bytes.fetch_add(bytes, std::memory_order_relaxed);
  }
  // A block (gathered towards the host, or received from it) and a heartbeat.
  void contar_bloque(Sentido sentido) { cuentas_[sentido].bloques.fetch_add(1, std::memory_order_relaxed); }
  void contar_latido(Sentido sentido) { cuentas_[sentido].latidos.fetch_add(1, std::memory_order_relaxed); }
  // `registros` records whose send ended `ns` after their receipt.
  void anotar_latencia(Sentido sentido, uint64_t ns, uint64_t registros) {
    latencia_[sentido].anotar(ns, registros);
  }
  // A session's start: from the client's connect to the host's answer.
  void anotar_inicio_sesion(uint64_t ns) { inicio_sesion_.anotar(ns); }

  // Sessions: one started, one ended for `causa`.
  void sesion_iniciada() { sesiones_iniciadas_.fetch_add(1, std::memory_order_relaxed); }
  void sesion_terminada(CausaFin causa);

  // The host: an attempt on address key `clave` (1..3, IP_KOR_1..3) and its
  // result; a failover (a writer connected on another key than the one its
  // last attempt failed on); the key a connection last stood on (0: none).
  void intento_host(int clave, bool logrado);
  void contar_cambio_de_host() { cambios_de_host_.fetch_add(1, std::memory_order_relaxed); }
  // The connection's host is reachable (a writer connected) or not (every
  // address failed), as its start-up writer last found it.
  void set_host_alcanzable(bool alcanzable) { host_alcanzable_.store(alcanzable, std::memory_order_relaxed); }
  bool host_alcanzable() const { return host_alcanzable_.load(std::memory_order_relaxed); }
  void set_direccion(int clave, const std::string& direccion);  // "127.0.0.1:5701"
  // The listener is open (accepting clients) or not.
  void set_escucha_abierta(bool abierta) { escucha_abierta_.store(abierta, std::memory_order_relaxed); }

  // Standing sessions and the queues between their tasks, registered while
  // they exist (every call under the registry's lock, never on the record
  // path). A session or queue unregisters itself before it goes.
  void alta_sesion(const EstadoSesion* sesion);
  void baja_sesion(const EstadoSesion* sesion);
  void alta_cola(const ColaSesion* cola, Sentido sentido);
  void baja_cola(const ColaSesion* cola);

  // What the view shows of a standing session.
  struct FotoSesion {
    std::string cliente;  // "a.b.c.d:p"
    std::string codigo;   // the agent code presented; "-" before it
    std::string numero;   // the session number; "-" before the answer
    bool cifrada = false;
    double desde = 0;            // when the client connected (Unix time, seconds)
    double ultima_actividad = 0; // the last record either way (Unix time); `desde` before any
    uint64_t registros[kSentidos] = {};
    uint64_t bytes[kSentidos] = {};
  };
  struct Foto {
    int conexion = 0;
    int puerto = 0;
    std::string clase;
    std::string rol;
    bool escucha_abierta = false;
    bool host_alcanzable = false;
    int clave_en_uso = 0;   // 1..3, 0 when none stands
    std::string direccion;  // of the key in use, "" when none
    uint64_t sesiones_en_pie = 0;
    uint64_t sesiones_iniciadas = 0;
    std::array<uint64_t, kCausas> fines{};  // index: static_cast<int>(causa) - 1
    uint64_t registros[kSentidos] = {};
    uint64_t bytes[kSentidos] = {};
    uint64_t bloques[kSentidos] = {};
    uint64_t latidos[kSentidos] = {};
    uint64_t intentos[3] = {};  // per IP_KOR_1..3
    uint64_t fallos[3] = {};
    uint64_t cambios_de_host = 0;  // failovers
    uint64_t cola_mensajes[kSentidos] = {};
    uint64_t cola_bytes[kSentidos] = {};
    Histograma::Foto latencia[kSentidos];
    Histograma::Foto inicio_sesion;
    std::vector<FotoSesion> sesiones;
  };
  Foto foto() const;

 private:
  const int conexion_;
  const int puerto_;
  const std::string clase_;
  const std::string rol_;

  std::atomic<uint64_t> sesiones_iniciadas_{0};
  std::array<std::atomic<uint64_t>, kCausas> fines_{};
  // One direction's counts, bumped by the thread that reads that way, on
  // cache lines of their own (the other direction's reader runs on another
  // core).
  struct alignas(64) Cuentas {
    std::atomic<uint64_t> registros{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> bloques{0};
    std::atomic<uint64_t> latidos{0};
  };
  Cuentas cuentas_[kSentidos];
  std::atomic<uint64_t> intentos_[3] = {};
  std::atomic<uint64_t> fallos_[3] = {};
  std::atomic<uint64_t> cambios_de_host_{0};
  std::atomic<bool> host_alcanzable_{false};
  std::atomic<bool> escucha_abierta_{false};
  Histograma latencia_[kSentidos];
  Histograma inicio_sesion_;

  mutable std::mutex mtx_;
  int clave_en_uso_ = 0;        // guarded by mtx_
  std::string direccion_;       // guarded by mtx_
  std::set<const EstadoSesion*> sesiones_;  // guarded by mtx_
  std::set<std::pair<const ColaSesion*, int>> colas_;  // guarded by mtx_
};

// The agent's state as the service manager and the view name it.
enum class EstadoAgente {
  iniciando,          // reading its settings
  esperando_ventana,  // outside the trading window
  conectando,         // starting its connections
  en_servicio,        // serving clients
  deteniendo,         // stopping
};
const char* texto_estado(EstadoAgente estado);  // "starting", "waiting for the trading window", ...

// The process-wide registry.
class Metricas {
 public:
  static Metricas& global();

  Metricas();
  Metricas(const Metricas&) = delete;
  Metricas& operator=(const Metricas&) = delete;

  // Connection n's counters, made on the first call (by the control task,
  // as it makes the connection) and the same object ever after, its labels
  // updated; `buscar` finds them (null for a connection not made: a task
  // made outside the agent, by a test, counts nothing).
  MetricasConexion* registrar(int conexion, int puerto, const std::string& clase, const std::string& rol);
  MetricasConexion* buscar(int conexion) const;

  void set_estado(EstadoAgente estado) { estado_.store(estado, std::memory_order_relaxed); }
  EstadoAgente estado() const { return estado_.load(std::memory_order_relaxed); }
  // The trading window: open or not, and the time of day it opens next
  // (seconds since midnight).
  void set_ventana(bool abierta, long apertura) {
    apertura_.store(apertura, std::memory_order_relaxed);
    ventana_abierta_.store(abierta, std::memory_order_relaxed);
  }
  bool ventana_abierta() const { return ventana_abierta_.load(std::memory_order_relaxed); }
  long apertura() const { return apertura_.load(std::memory_order_relaxed); }
  // The control task's event loop answered (its periodic tick); the view's
  // health asks how long ago.
  void latido_control() { latido_control_ns_.store(reloj_ns(), std::memory_order_relaxed); }
  uint64_t latido_control_ns() const { return latido_control_ns_.load(std::memory_order_relaxed); }

  // The process's start (Unix time, seconds) and the build's version text.
  double inicio_proceso() const { return inicio_proceso_; }
  void set_version(const std::string& version);
  std::string version() const;

  // Empty when the agent is ready (inside its window, every connection's
  // host reachable); otherwise one line that says why not:
  // "outside the trading window until 08:00:00", "connection 2: host unreachable".
  std::string motivo_no_listo() const;
  // The standing sessions of every connection, as the control task counts
  // them whether the view is on or not (contar_sesion: one up per session
  // that starts, one down when it ends).
  void contar_sesion(bool alta) { sesiones_.fetch_add(alta ? 1 : -1, std::memory_order_relaxed); }
  uint64_t sesiones_en_pie() const {
    const int64_t n = sesiones_.load(std::memory_order_relaxed);
    return n > 0 ? static_cast<uint64_t>(n) : 0;
  }

  std::vector<MetricasConexion::Foto> fotos() const;

 private:
  mutable std::mutex mtx_;
  std::vector<std::unique_ptr<MetricasConexion>> conexiones_;  // guarded by mtx_, by connection
  // Counters replaced by a connection made again: still counted into by
  // tasks of the earlier run, never shown.
  std::vector<std::unique_ptr<MetricasConexion>> retirados_;  // guarded by mtx_
  std::string version_;                                         // guarded by mtx_
  std::atomic<EstadoAgente> estado_{EstadoAgente::iniciando};
  std::atomic<bool> ventana_abierta_{false};
  std::atomic<long> apertura_{0};
  std::atomic<uint64_t> latido_control_ns_{0};
  std::atomic<int64_t> sesiones_{0};
  const double inicio_proceso_;
};

#endif  // KOR_RECORDS_METRICAS_H
