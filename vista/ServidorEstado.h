// ServidorEstado.h -- the live view's HTTP server: GET /metrics, /status,
// /status.json, /healthz and /readyz on one address and port, from a small
// pool of its own. It only reads the counters: nothing it serves can change
// the agent.
//
// What a client may cost is bounded: a fixed number of threads, a fixed
// number of accepted connections waiting for one (beyond it a connection is
// answered 503 and closed at once), a request head of at most
// kCabezaMaxima bytes, a time limit for each request and each wait between
// two, a few requests per connection, and no body.
#ifndef KOR_VISTA_SERVIDORESTADO_H
#define KOR_VISTA_SERVIDORESTADO_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

class Metricas;

namespace vista {

class ServidorHttp;

class ServidorEstado {
 public:
  static constexpr size_t kCabezaMaxima = 8192;

  struct Limites {
    int hilos = 4;                // threads that serve requests
    size_t pendientes = 8;        // accepted connections waiting for a thread
    int segundos_peticion = 3;    // to receive a whole request head, and to send an answer
    int segundos_entre = 2;       // a kept-alive connection's wait for its next request
    size_t peticiones = 8;        // requests per connection
    uint64_t latido_ns = 5000000000ULL;  // how old the control loop's tick may be for /healthz
  };

  // `metricas` must outlive this object.
  explicit ServidorEstado(const Metricas& metricas);
  ServidorEstado(const Metricas& metricas, const Limites& limites);
  // Stops serving (detener).
  ~ServidorEstado();
  ServidorEstado(const ServidorEstado&) = delete;
  ServidorEstado& operator=(const ServidorEstado&) = delete;

  // Listens on `direccion`:`puerto` (0: a port the system picks, see
  // puerto()) and serves from then on, on threads of its own. Returns 0,
  // or -1 with `*error` saying why ("ERRNO=98 [Address already in use]").
  int iniciar(const std::string& direccion, int puerto, std::string* error);
  // The port it listens on; 0 before iniciar.
  int puerto() const { return puerto_; }
  // Stops listening, ends the requests in progress within moments (their
  // waits are cut), and joins every thread. Idempotent.
  void detener();

 private:
  const Metricas& metricas_;
  const Limites limites_;
  std::unique_ptr<ServidorHttp> http_;
  std::thread hilo_;  // the accepting thread
  int puerto_ = 0;
};

}  // namespace vista

#endif  // KOR_VISTA_SERVIDORESTADO_H
