// Cliente.h -- what both kinds of client share: the connection, a reading
// thread that cuts and matches what comes back, paced sends, the wait for
// answers and the closing report.
#ifndef KOR_TOOLS_KORCLIENTE_CLIENTE_H
#define KOR_TOOLS_KORCLIENTE_CLIENTE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tools/comun/Enlace.h"
#include "tools/comun/Pantalla.h"
#include "tools/korcliente/OpcionesCliente.h"

class Cliente {
 public:
  using Reloj = std::chrono::steady_clock;

  // The options and the console must outlive the client.
  Cliente(const OpcionesCliente& opciones, herramientas::Pantalla& pantalla, const char* nombre_unidades);
  // correr() has stopped the reading thread, which runs the derived
  // class's code; this only closes the connection.
  virtual ~Cliente();
  Cliente(const Cliente&) = delete;
  Cliente& operator=(const Cliente&) = delete;

  // Connects within a time limit; false (printed why) when it cannot.
  bool conectar();
  // Starts reading, opens the exchange, sends every counted unit at the
  // chosen rate, waits for the answers, closes the exchange and stops
  // reading.
  void correr();
  // The report: units sent, received, matched, and the round-trip times of
  // the matched ones.
  void informar() const;
  // True when every counted unit went out and came back matched: the
  // report's "sent" is cantidad() and "matched" equals it.
  bool todo_emparejado() const;

 protected:
  // How many counted units go out.
  virtual long cantidad() const = 0;
  // Counted unit `i` (from 0) and the key its answer will be known by.
  virtual std::string unidad(long i, std::string* clave) = 0;
  // Before the counted units (a Logon) and after their answers (a Logout).
  // False when the exchange cannot go on.
  virtual bool abrir_intercambio();
  virtual void cerrar_intercambio();
  // On the reading thread: takes the whole units at the start of `entrada`,
  // calling recibido() for each. False when the stream lost its framing.
  virtual bool cortar(std::string& entrada) = 0;

  // One unit arrived; a non-empty `clave` matches it against a sent one.
  void recibido(const std::string& clave);
  // Sends `bytes` whole, from either thread, one sender at a time. False
  // when the connection failed.
  bool enviar(const std::string& bytes);
  // Waits until `listo()` answers true, the peer closes or `limite`
  // passes; `listo` is asked under the client's lock. True when ready.
  bool esperar(const std::function<bool()>& listo, Reloj::time_point limite);
  // Wakes esperar() after a change that listo() looks at, made under lock().
  std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mtx_); }
  void avisar() { cambio_.notify_all(); }
  Reloj::time_point plazo() const { return Reloj::now() + std::chrono::seconds(opciones_.espera); }

  const OpcionesCliente& opciones_;
  herramientas::Pantalla& pantalla_;

 private:
  void leer();
  bool enviar_contados();
  void parar_lectura();

  const char* nombre_unidades_;  // "records" or "orders"
  herramientas::Enlace enlace_;
  std::thread lector_;
  std::atomic<bool> parar_{false};
  std::mutex mtx_envio_;  // one sender at a time, so units never interleave on the wire
  std::string entrada_;   // reading thread only

  mutable std::mutex mtx_;
  std::condition_variable cambio_;
  // Guarded by mtx_.
  std::unordered_map<std::string, std::deque<Reloj::time_point>> pendientes_;
  long enviados_ = 0;
  long recibidos_ = 0;
  long emparejados_ = 0;
  std::vector<double> idas_y_vueltas_;  // milliseconds
  bool cerrado_ = false;                // the reading thread is done
};

#endif  // KOR_TOOLS_KORCLIENTE_CLIENTE_H
