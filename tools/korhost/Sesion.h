// Sesion.h -- one connection the simulator accepted, served by a thread of
// its own: the reading loop and the timed work, sending, the console lines,
// and the answer to a presentation, which both port kinds give.
#ifndef KOR_TOOLS_KORHOST_SESION_H
#define KOR_TOOLS_KORHOST_SESION_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include <ace/Time_Value.h>

#include "tools/comun/Enlace.h"
#include "tools/comun/Pantalla.h"
#include "tools/korhost/OpcionesHost.h"

// What every session of the process shares.
struct Contadores {
  explicit Contadores(unsigned long long primera_sesion) : sesion(primera_sesion) {}
  std::atomic<unsigned long long> sesion;    // the number the next answer gives
  std::atomic<unsigned long long> orden{1};  // the next order and execution ids
};

class Sesion {
 public:
  using Reloj = std::chrono::steady_clock;

  static const int kLargoRespuesta = 43;

  // `numero` names the connection ("#n") in every line. The options, the
  // counters and the console must outlive the session.
  Sesion(int numero, const OpcionesHost& opciones, Contadores& contadores, herramientas::Pantalla& pantalla);
  // The owner stops and joins the thread first (detener(), esperar()): the
  // thread runs the derived class's code.
  virtual ~Sesion();
  Sesion(const Sesion&) = delete;
  Sesion& operator=(const Sesion&) = delete;

  // The connection, for the acceptor to fill before iniciar().
  herramientas::Enlace& enlace() { return enlace_; }
  // Starts serving on a thread of its own; false when none can be made.
  bool iniciar();
  // Asks the session to end, from any thread: its waits and sends return.
  void detener();
  // Waits for the thread to end.
  void esperar();
  // The thread is done with the connection (it may not have been joined).
  bool terminada() const { return terminada_; }

 protected:
  // What the session knows of the peer: the bytes received and not yet
  // consumed are in `entrada`, from which the session takes whole units.
  // False ends the session.
  virtual bool atender(std::string& entrada) = 0;
  // The timed work due at `ahora`; false ends the session.
  virtual bool vencer(Reloj::time_point ahora);
  // When the next timed work is due; Reloj::time_point::max() for none.
  virtual Reloj::time_point proximo() const;
  // What the last line of the session says it counted.
  virtual std::string resumen() const = 0;

  // Sends `bytes` whole; false (the session must end) when the connection
  // failed or the session was asked to end.
  bool enviar(const std::string& bytes);
  // A console line for a unit of `largo` bytes.
  void mostrar(const char* sentido, size_t largo, const std::string& clase, const std::string& texto);

  // The agent's presentation: a record whose bytes 27 to 30 are "0007".
  static bool es_presentacion(const char* unidad, int largo);
  // Answers the presentation `unidad` (es_presentacion() said so) with the
  // next session number; the session's date becomes the answer's. False
  // when the send failed.
  bool responder_presentacion(const char* unidad);
  // The date of this session's key (yymmdd): its answer's, or that an answer
  // would carry now when none was given.
  std::string fecha() const;
  // The session key for fecha(); key material, never printed.
  void clave(unsigned char destino[32]) const;

  const OpcionesHost& opciones_;
  Contadores& contadores_;
  herramientas::Pantalla& pantalla_;
  const std::string nombre_;  // "#n"

 private:
  void svc();
  void bucle();
  // Reads what is there into the input and hands it to atender().
  bool leer();
  // How long the next wait may last: until the next timed work, never
  // longer than a short slice, so a stop is seen even where cutting the
  // socket does not wake the wait.
  ACE_Time_Value espera() const;
  void terminar(const std::string& motivo);
  // With -m, once the peer has ended its side: the connection stays open,
  // untouched, until the session is asked to end.
  void mantener();

  herramientas::Enlace enlace_;
  std::atomic<bool> parar_{false};
  std::mutex parar_mtx_;  // with parar_cambio_, wakes mantener()
  std::condition_variable parar_cambio_;
  bool mantenida_ = false;  // thread only
  std::atomic<bool> terminada_{false};
  std::thread hilo_;
  std::string entrada_;  // thread only
  std::string fecha_;    // thread only, once running: set by the answer
};

#endif  // KOR_TOOLS_KORHOST_SESION_H
