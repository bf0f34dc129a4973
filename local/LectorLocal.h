// LectorLocal.h -- what the two local readers share: their start and stop,
// their names, their links to the host writer of the connection, and the
// end steps that tell the host writer that the local client has gone.
#ifndef KOR_LOCAL_LECTORLOCAL_H
#define KOR_LOCAL_LECTORLOCAL_H

#include <atomic>
#include <cstdint>

#include <ace/Task.h>

#include "control/Trazas.h"
#include "control/st_wrk.h"
#include "libnub-1.0/Wait_For_Thread_Activated.h"
#include "local/tiempos.h"
#include "records/EstadoSesion.h"
#include "records/interface_conexion.h"
#include "records/interface_msg_queue.h"
#include "records/mensajes.h"

// The host writer's side of a connection and the local writer's socket, as
// a local reader is given them. Every pointer must stay valid until the
// reader's thread has been joined (detener).
struct EnlacesLector {
  interface_msg_queue* cola_host = nullptr;   // gives cola_host
  interface_conexion* conexion = nullptr;     // esta_conectado
  ACE_HANDLE* socket = nullptr;               // the local client's socket
  int rol = 0;                                // kept, not used
  interface_msg_queue* cola_local = nullptr;  // kept, not used
  int valor_aceptor = 0;                      // kept, not used
};

class LectorLocal : public TareaCola, public Trazas {
 public:
  ~LectorLocal() override;
  LectorLocal(const LectorLocal&) = delete;
  LectorLocal& operator=(const LectorLocal&) = delete;

  // Starts the thread and returns once it runs; -1 when it cannot start.
  int iniciar();
  // Ends the thread and joins it: sets the stop flag and shuts down the
  // receiving side of the socket, which wakes a read that waits without a
  // time limit. Returns 0. Safe to call more than once.
  int detener();

  // The client's port, which completes the name; set before iniciar.
  void set_numero(int numero) { numero_ = numero; }
  const char* nombre() const { return nombre_; }

 protected:
  // `base` is the class name ("LocalReader", "LocalReaderFix"); `fix`
  // selects the Fix kind's texts.
  LectorLocal(const char* base, bool fix, const EnlacesLector& enlaces, st_wrk& estado, const char* seccion,
              const TiemposLocales& tiempos, ACE_Thread_Manager* hilos);

  // detener without its log lines: the destructor of each reader calls it,
  // so that no thread runs in an object being destroyed.
  void parar_hilo();

  // The thread's side of the start barrier: releases iniciar.
  void soltar_iniciar() { barrera_.esperar_activacion(); }

  // Queues `mb` on cola_host. A full queue is waited for (the back-pressure
  // on the client) at most `segundos` (TIME_QUEUE; 0 or less: without a
  // limit), and less when the host writer deactivates or pulses it or
  // detener is called. Returns -1 (mb kept) then.
  int encolar_host(MbPtr& mb, int segundos);
  Cola& cola_host() { return *enlaces_.cola_host->obtener_cola(); }

  // Sleeps `espera`, returning early (false) on detener.
  bool dormir_hasta_detener(const ACE_Time_Value& espera);
  // Sleeps until the host writer's session stands (the writer announces
  // it), detener, or `espera`; true when the session stands.
  bool esperar_sesion(const ACE_Time_Value& espera);

  // Records why the session ends as this reader saw it; not once detener
  // has stopped it (its writer ends it, for a cause recorded already).
  void anotar_fin(CausaFin causa) {
    if (!detenido_) enlaces_.conexion->sesion().anotar_fin(causa, estado_.stop.load(), estado_.fuerahorario.load());
  }
  // Counts `registros` units of `bytes` bytes as handed on towards the host.
  // `recibido`: when they were received (reloj_ns).
  void contar(uint64_t registros, uint64_t bytes, uint64_t recibido = 0) {
    enlaces_.conexion->sesion().contar_cliente(registros, bytes, recibido);
  }

  // The end steps: "saliendo...", the receiving side shut down, READERERROR
  // (unless the host is gone or `sin_conexion`) and HANGUP to cola_host.
  void terminar(bool sin_conexion);

  // Dumps `n` bytes at `nivel` when the log takes that level; a reader's
  // bytes are never translated from EBCDIC.
  void volcar(int nivel, const void* datos, int n) const { Trazas::volcar(nivel, false, datos, n); }

  EnlacesLector enlaces_;
  const char* seccion_;
  TiemposLocales tiempos_;
  std::atomic<bool> stop_{false};      // set by detener (writer's thread) and by svc
  // Set by detener only: waits for room give up, and a put given up for it
  // is not an error (no level-0 line).
  std::atomic<bool> detenido_{false};
  char nombre_[20];

 private:
  // Shuts down the receiving side of the client's socket: a read waiting
  // without a time limit returns at once.
  void cerrar_lectura();
  // Wakes a wait for the host's answer, which then sees the stop.
  void despertar_sesion();
  void enviar_readererror();
  void enviar_hangup();

  const char* base_;
  bool fix_;
  int numero_ = 0;
  NUB::Wait_For_Thread_Activated barrera_;
};

#endif  // KOR_LOCAL_LECTORLOCAL_H
