// EstadoSesion.h -- what one client session learns from the host's answer to
// its presentation: that the answer came, whether the session's blocks are
// enciphered, and the session key. Each session has its own, so another
// connection's answer never changes a standing session. It also keeps what
// the session's end line reports: the client's address, the session number,
// the records and bytes relayed each way and why the session ended.
#ifndef KOR_RECORDS_ESTADOSESION_H
#define KOR_RECORDS_ESTADOSESION_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include <ace/Time_Value.h>

class MetricasConexion;

// Why a session ended, as its end line names it (texto_causa).
enum class CausaFin {
  ninguna,           // not recorded yet
  cliente_cerro,     // the client closed or reset its connection
  cliente_no_lee,    // a write to the client found no room for a whole write limit
  host_cerro,        // the host closed or reset its connection
  host_no_responde,  // no connection, no answer, or a send that timed out
  cola_llena,        // a queue between the tasks stayed full for TIME_QUEUE seconds
  detencion,         // the agent stops
  fin_de_horario,    // the trading window closed
  entrada_danada,    // the client sent a unit that cannot be cut (a bad length field)
  registro_grande,   // a client's record too large for an enciphered block
  host_danado,       // the host sent a unit that cannot be cut or unpacked
  error_interno,     // memory, a thread, a queue of the agent's own
};

// The words of the end line for `causa`.
const char* texto_causa(CausaFin causa);

// What a failed read or send of a peer's socket says of the peer: `errno`
// a time that ran out (a send's limit, a keep-alive that got no answer)
// gives `sin_respuesta`, anything else `cerro`.
CausaFin causa_de_falla(int error, CausaFin cerro, CausaFin sin_respuesta);

// Written by the session's host reader, in the order key, encriptar,
// respuesta; read by the session's local tasks at any time. A reader that
// sees respuesta() also sees the encriptar and key written before it, and a
// key is seen whole or not at all. A task may also sleep until the answer
// comes (esperar_respuesta): set_respuesta wakes it at once.
class EstadoSesion {
 public:
  static constexpr size_t kClave = 32;

  EstadoSesion() = default;
  ~EstadoSesion();
  EstadoSesion(const EstadoSesion&) = delete;
  EstadoSesion& operator=(const EstadoSesion&) = delete;

  // The session key (32 bytes); only the first one given is kept.
  void set_clave(const unsigned char clave[kClave]);
  bool hay_clave() const { return clave_lista_.load(std::memory_order_acquire); }
  // Copies the key into `destino` (33 bytes: the key and a zero byte); false,
  // with `destino` zeroed, while there is none. Key material: never log it.
  bool clave(unsigned char destino[kClave + 1]) const;

  void set_encriptar(bool encriptar) { encriptar_.store(encriptar, std::memory_order_release); }
  bool encriptar() const { return encriptar_.load(std::memory_order_acquire); }

  // The host has answered the presentation; wakes every esperar_respuesta.
  void set_respuesta();
  bool respuesta() const { return respuesta_.load(std::memory_order_acquire); }

  // How a wait for the answer ended.
  enum class Espera {
    respondida,  // the host has answered
    parada,      // `parar` answered true first
    vencida,     // the wait ran out without either
  };

  // Sleeps until the host has answered, `parar` answers true, or `espera`
  // (relative) has passed. `parar` is asked at the start and whenever
  // despertar() is called, with the state's lock held: it may only read
  // flags.
  Espera esperar_respuesta(const ACE_Time_Value& espera, const std::function<bool()>& parar);
  // Wakes every esperar_respuesta so that it asks its `parar` again. Whoever
  // sets what a waiter's `parar` reads (a stop request) calls it afterwards.
  void despertar();

  // The session's end line. The first cause recorded wins: the task that
  // first sees the session end records it, and the causes the others see
  // afterwards (the hang-up that follows) are dropped. A stop request or a
  // closed trading window, when set, is recorded instead of what the task
  // saw, which is only its consequence.
  void anotar_fin(CausaFin causa, bool parada = false, bool fuera_de_horario = false);
  CausaFin causa_fin() const { return causa_.load(std::memory_order_acquire); }

  // What crossed, counted once per batch by the task that cuts or sends it
  // (relaxed: the end line reads them once every such task has ended), and
  // on the session's connection too when it has counters. `instante`
  // (reloj_ns) is when the batch was received: the session's last activity.
  void contar_cliente(uint64_t registros, uint64_t bytes, uint64_t instante = 0);
  void contar_host(uint64_t registros, uint64_t bytes, uint64_t instante = 0);
  uint64_t registros_cliente() const { return registros_cliente_.load(std::memory_order_relaxed); }
  uint64_t bytes_cliente() const { return bytes_cliente_.load(std::memory_order_relaxed); }
  uint64_t registros_host() const { return registros_host_.load(std::memory_order_relaxed); }
  uint64_t bytes_host() const { return bytes_host_.load(std::memory_order_relaxed); }

  // The client's address and port as "a.b.c.d:p", set by its local writer
  // as it opens; "-" until then.
  void set_cliente(const std::string& cliente);
  std::string cliente() const;
  // The session number of the host's answer (10 characters), written by
  // the host reader before set_respuesta; "-" while there is none.
  void set_numero(const char* numero, size_t largo);
  std::string numero() const;
  // The agent code the client presented (ASCII), "-" until then.
  void set_codigo(const std::string& codigo);
  std::string codigo() const;

  // The counters of the session's connection (null: none, the session
  // counts for its end line only). Set by the session's owner before any
  // task runs; the session stands in the connection's view from then until
  // it goes or the end line is written (retirar).
  void set_metricas(MetricasConexion* metricas);
  MetricasConexion* metricas() const { return metricas_; }
  // The session has ended: its cause counts on the connection and it leaves
  // the view. Once; the destructor does it when no one has.
  void retirar();
  // When the client connected (Unix time, seconds) and the last receive
  // either way (reloj_ns; 0 before any).
  double desde() const { return desde_; }
  uint64_t ultima_actividad() const {
    const uint64_t cliente = actividad_cliente_.load(std::memory_order_relaxed);
    const uint64_t host = actividad_host_.load(std::memory_order_relaxed);
    return cliente > host ? cliente : host;
  }
  // When the client connected on the monotonic clock (reloj_ns), for the
  // session start's latency.
  uint64_t inicio_ns() const { return inicio_ns_; }

 private:
  unsigned char clave_[kClave + 1] = {};  // written once, before clave_lista_
  std::atomic<bool> clave_lista_{false};
  std::atomic<bool> escribiendo_{false};  // a writer owns clave_
  std::atomic<bool> encriptar_{false};
  std::atomic<bool> respuesta_{false};  // written under mtx_, so that no waiter misses it
  mutable std::mutex mtx_;
  std::condition_variable cambio_;

  std::atomic<CausaFin> causa_{CausaFin::ninguna};
  // Each direction's counts on cache lines of their own: the two readers
  // bump them from different cores.
  alignas(64) std::atomic<uint64_t> registros_cliente_{0};  // client to host
  std::atomic<uint64_t> bytes_cliente_{0};
  std::atomic<uint64_t> actividad_cliente_{0};
  alignas(64) std::atomic<uint64_t> registros_host_{0};  // host to client
  std::atomic<uint64_t> bytes_host_{0};
  std::atomic<uint64_t> actividad_host_{0};
  std::string cliente_ = "-";  // guarded by mtx_
  std::string numero_ = "-";   // guarded by mtx_
  std::string codigo_ = "-";   // guarded by mtx_
  MetricasConexion* metricas_ = nullptr;
  bool retirada_ = false;  // guarded by mtx_
  double desde_ = 0;
  uint64_t inicio_ns_ = 0;
};

#endif  // KOR_RECORDS_ESTADOSESION_H
