// host_prueba.h -- a market host for the tests, on loopback: it accepts the
// agent's connections, takes the presentation and answers it, cuts what the
// agent sends into units, sends records, heartbeats and packed blocks, and
// refuses, drops or stalls on command.
#ifndef KOR_TESTS_COMMON_HOST_PRUEBA_H
#define KOR_TESTS_COMMON_HOST_PRUEBA_H

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace prueba {

class HostPrueba {
 public:
  // How the host answers a presentation. Texts are ASCII; the answer goes
  // out in EBCDIC.
  struct Respuesta {
    bool responder = true;              // false: take the presentation, never answer (a black hole)
    std::string sesion = "0000004321";  // 10 characters, offset 31 of the answer
    std::string fecha;                  // yymmdd, offset 10; empty: today's local date
    char cifrado = 'N';                 // offset 41: 'S' for an enciphered session
  };

  // Listens on `direccion` (a loopback address) and `puerto` (0: the system
  // chooses). Throws std::runtime_error when it cannot listen.
  explicit HostPrueba(const std::string& direccion = "127.0.0.1", uint16_t puerto = 0);
  // Closes the listener and every connection and joins every thread.
  ~HostPrueba();
  HostPrueba(const HostPrueba&) = delete;
  HostPrueba& operator=(const HostPrueba&) = delete;

  uint16_t puerto() const;

  // The answer given to presentations from now on (also on connections
  // already open whose presentation has not arrived yet). Throws
  // std::invalid_argument, as respuesta() does, for an answer that would not
  // be 43 bytes.
  void set_respuesta(const Respuesta& respuesta);
  // Sends back, byte for byte, every record that arrives after the
  // presentation (blocks and heartbeats are not echoed).
  void set_eco(bool eco);

  // Stops listening: new connections are refused. escuchar() listens again
  // on the same address and port (std::runtime_error when it cannot).
  void rechazar();
  void escuchar();

  // Connection i (0 is the first accepted): drops it at once (a reset, not
  // an orderly close), or stops and resumes reading it. A stalled connection
  // reads nothing, so the agent's sends fill the socket buffers and block.
  void soltar(int i);
  void atascar(int i, bool atascada);

  int conexiones() const;
  // The descriptors the host holds (it keeps a connection's until it goes
  // away), so that a test can tell them from the agent's.
  int descriptores() const;

  // Each wait polls nothing: it sleeps on a condition until what it waits
  // for has happened, or returns false after `segundos`.
  bool esperar_conexiones(int n, int segundos = 10);
  bool esperar_presentacion(int i, int segundos = 10);
  bool esperar_unidades(int i, size_t n, int segundos = 10);
  bool esperar_latidos(int i, int n, int segundos = 10);
  // The agent closed connection i (end of stream or an error on it).
  bool esperar_cierre(int i, int segundos = 10);
  // At least `n` bytes have arrived on connection i, and every unit whole
  // within them has been cut.
  bool esperar_recibido(int i, size_t n, int segundos = 10);

  // The presentation of connection i as it arrived (EBCDIC), or empty.
  std::string presentacion(int i) const;
  // The units of connection i other than its presentation (which the agent
  // sends first), in arrival order: records, blocks; heartbeats are only
  // counted.
  std::vector<std::string> unidades(int i) const;
  int latidos(int i) const;
  // Every byte received on connection i.
  std::string recibido(int i) const;
  // The connection's framing was lost (a head that cuts into no unit).
  bool danada(int i) const;

  // Sends raw bytes to the agent on connection i; false when the send fails.
  bool enviar(int i, const std::string& bytes);
  bool enviar_latido(int i);

  // The agent's presentation: a record (not a block) whose message type,
  // bytes 27 to 30, is "0007" in EBCDIC.
  static bool es_presentacion(const std::string& unidad);
  // The answer record (EBCDIC, 43 bytes with its end mark) for `respuesta`.
  // Throws std::invalid_argument when `sesion` is not 10 characters or a
  // given `fecha` not 6.
  static std::string respuesta(const Respuesta& respuesta);
  // The session key the agent derives from an answer dated `fecha` (yymmdd):
  // MD5 of prefix + fecha + one zero byte, twice (32 bytes). By OpenSSL.
  static std::string clave_sesion(const std::string& fecha, const std::string& prefijo = "KORSESION");
  // A packed block (kind 3) of `registros`: deflated by the system zlib and,
  // when `clave` is not empty, enciphered with OpenSSL AES-256-CBC under it
  // (the process's vector).
  static std::string bloque3(const std::string& registros, const std::string& clave = std::string());
  // Today's local date as yymmdd.
  static std::string hoy();
  // A loopback port on which nothing listens (bound, read back, released).
  static uint16_t puerto_libre();

 private:
  struct Conexion;

  // The accept thread.
  void aceptar();
  int esperar_escucha();
  void tomar_conexion(int escucha);
  // The reading thread of `c`.
  void leer(Conexion* c);
  bool esperar_turno(Conexion* c);
  void recibir(Conexion* c, const char* datos, size_t n);
  std::vector<std::string> cortar(Conexion* c);
  void tomar_unidad(Conexion* c, std::string unidad, std::vector<std::string>* respuestas);

  Conexion* conexion(int i) const;
  Conexion* buscar(int i) const;
  template <class Condicion>
  bool esperar(int segundos, Condicion condicion);

  const std::string direccion_;
  uint16_t puerto_ = 0;  // fixed by the constructor
  // Wakes the accept thread from its poll; drained by it.
  int aviso_[2] = {-1, -1};

  // Guarded by mtx_. The listener is opened by the constructor or
  // escuchar(), and closed by the accept thread (when rechazar() asks, and
  // waits for it) or by the destructor.
  int escucha_ = -1;
  bool rechazo_ = false;
  bool fin_ = false;
  bool eco_ = false;
  Respuesta respuesta_;
  std::vector<std::unique_ptr<Conexion>> conexiones_;
  mutable std::mutex mtx_;
  std::condition_variable cambio_;
  std::thread aceptador_;
};

}  // namespace prueba

#endif  // KOR_TESTS_COMMON_HOST_PRUEBA_H
