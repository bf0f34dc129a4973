// cliente_numerado.h -- a local client application for the process-level
// tests: it sends records that carry a sequence number and reads, on a
// thread of its own, what the agent sends back, so that a test can tell
// what a session delivered: nothing lost before a fault, nothing repeated,
// nothing out of order.
#ifndef KOR_TESTS_COMMON_CLIENTE_NUMERADO_H
#define KOR_TESTS_COMMON_CLIENTE_NUMERADO_H

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace prueba {

// A record of kLargoNumerado bytes: the length field, the agent code
// "KOR1", the number in 8 EBCDIC digits, then letters.
constexpr int kLargoNumerado = 100;
std::string numerado(int numero);
// The number a numbered record carries; -1 for any other unit.
int numero_de(const std::string& unidad);
// The numbers of the numbered records among `unidades`, in their order.
std::vector<int> numeros(const std::vector<std::string>& unidades);

// Success when `vistos` is desde, desde + 1, ... : nothing repeated,
// reordered or skipped.
::testing::AssertionResult seguidos(const std::vector<int>& vistos, int desde);

class ClienteNumerado {
 public:
  // Connects to 127.0.0.1:`puerto`; conectado() says whether it could.
  explicit ClienteNumerado(int puerto);
  // Closes the connection and joins the reading thread.
  ~ClienteNumerado();
  ClienteNumerado(const ClienteNumerado&) = delete;
  ClienteNumerado& operator=(const ClienteNumerado&) = delete;

  bool conectado() const { return fd_ >= 0; }

  // Sends the records numbered desde .. desde + n - 1, with at most
  // `ventana` of them sent and not yet back (0: no limit). Stops early when
  // a send fails (the agent has hung up). Returns how many records went
  // whole into the socket.
  int enviar(int desde, int n, int ventana = 0);
  // Sends raw bytes; false when the send fails.
  bool enviar_bytes(const std::string& bytes);
  // Sends until the socket takes no more without waiting: every buffer
  // between here and whoever stopped reading is then full. Returns the
  // number of whole records sent, from `desde` on.
  int llenar(int desde);

  // Each wait returns false after `segundos`.
  bool esperar_recibidos(size_t n, int segundos = 20);
  // The agent closed the connection (an end of stream or a reset); also
  // after dejar_de_leer, from the socket's state.
  bool esperar_colgado(int segundos = 20);
  bool colgado() const;

  // The numbers of the numbered records received, in order.
  std::vector<int> recibidos() const;
  // The other units received (the host's answer to the presentation).
  std::vector<std::string> otras() const;
  // The stream from the agent could not be cut into units.
  bool danado() const;

  // Stops reading: the reading thread ends and no more is taken from the
  // socket, so what the agent sends piles up.
  void dejar_de_leer();
  // Closes at once with a reset: a client that disappears.
  void desaparecer();
  // Shuts the connection down both ways: a send blocked in another thread
  // returns.
  void interrumpir();

 private:
  void leer();
  void cortar();
  void cerrar();

  int fd_ = -1;
  int despertar_[2] = {-1, -1};  // ends the reading thread's poll
  std::thread lector_;

  mutable std::mutex mtx_;
  std::condition_variable cambio_;
  // Guarded by mtx_.
  std::string pendiente_;
  std::vector<int> recibidos_;
  std::vector<std::string> otras_;
  int enviados_ = 0;  // numbered records sent whole
  bool colgado_ = false;
  bool danado_ = false;
};

}  // namespace prueba

#endif  // KOR_TESTS_COMMON_CLIENTE_NUMERADO_H
