// LectorHost.h -- what the two host readers share: their links to the
// session's host writer and local writer, their start and stop, the channel
// object prepared at the start, the ports of the connection, and the HANGUP
// that ends the client's connection when the reader ends.
#ifndef KOR_HOST_LECTORHOST_H
#define KOR_HOST_LECTORHOST_H

#include <atomic>

#include <ace/SOCK_Stream.h>
#include <ace/Task.h>

#include "control/Trazas.h"
#include "control/st_wrk.h"
#include "libnub-1.0/Com_TCP.h"
#include "libnub-1.0/Wait_For_Thread_Activated.h"
#include "records/EstadoSesion.h"
#include "records/Metricas.h"
#include "records/interface_conexion.h"
#include "records/interface_msg_queue.h"
#include "records/mensajes.h"

// The host writer's side of a session, as its reader is given it. Every
// pointer must stay valid until the reader's thread has been joined.
struct EnlacesReader {
  const char* seccion = "KORDLV";
  ACE_SOCK_Stream* stream = nullptr;       // the writer's stream; the reader only receives
  interface_msg_queue* lw = nullptr;       // the client's local writer (cola_local)
  Cola* cola_writer = nullptr;             // kept, not used
  interface_conexion* conexion = nullptr;  // the writer's connection state
  EstadoSesion* sesion = nullptr;          // what the answer teaches the session
};

class LectorHost : public TareaCola, public Trazas {
 public:
  // Joins a thread still running (after the stream has been shut down).
  ~LectorHost() override;
  LectorHost(const LectorHost&) = delete;
  LectorHost& operator=(const LectorHost&) = delete;

  // The writer's id completes the name; set before iniciar.
  void set_id(int id) { id_ = id; }
  // Prepares the reader's channel with `clave` (the writer channel's key,
  // null when no key exchange has run) and starts the thread; returns once
  // it runs. -1 when it cannot start.
  int iniciar(const char* clave, int largo);
  // Asks the loop to stop, wakes a receive that waits on the socket (which
  // the writer's shutdown of the stream alone does not do on every
  // platform) and waits until the thread has ended. A record that was
  // waiting for room in the local writer's queue is dropped without a word:
  // the session is ending. Returns 0.
  int detener();

  // The read loop has ended.
  bool inicializado() const { return inicializado_.load(); }
  // The local port of the host connection; 0 until the thread has read it.
  int puerto_local() const { return puerto_local_.load(); }
  const char* nombre() const { return nombre_; }

 protected:
  // `base` is the class name; `fix` selects the Fix kind's texts.
  LectorHost(const char* base, bool fix, const EnlacesReader& enlaces, st_wrk& estado);

  // The thread's side of the start barrier: releases iniciar.
  void soltar_iniciar() { barrera_.esperar_activacion(); }
  // Reads the connection's ports and logs them.
  void tomar_puertos();
  // Puts a data message on the local writer's queue, waiting at most
  // `segundos` (TIME_QUEUE) for room and giving up at once on a requested
  // stop. -1 (mb kept) on failure; a wait that ran out marks the client as
  // stalled (see colgar).
  int encolar_local(MbPtr& mb, int segundos);
  // The stop was asked for: detener, or the agent stops. What fails then
  // (a put given up, a HANGUP that finds no room) is no fault to report.
  bool parada_pedida() const { return detenido_.load() || estado_.stop.load(); }
  // Records why the session ends as this reader saw it; not once its writer
  // has stopped it, which happens for a cause the writer has recorded.
  void anotar_fin(CausaFin causa) {
    if (!detenido_ && enlaces_.sesion != nullptr)
      enlaces_.sesion->anotar_fin(causa, estado_.stop.load(), estado_.fuerahorario.load());
  }
  // Counts `registros` units of `bytes` bytes as gone towards the client.
  // `recibido`: when they were received (reloj_ns).
  void contar(uint64_t registros, uint64_t bytes, uint64_t recibido = 0) {
    if (enlaces_.sesion != nullptr) enlaces_.sesion->contar_host(registros, bytes, recibido);
  }
  // HANGUP to the local writer, waiting a few seconds for room; a queue
  // that stays full is deactivated instead, which ends the local writer all
  // the same. After a stalled client the queue is deactivated at once, and
  // on a requested stop the HANGUP goes only if it fits now (the writer
  // hangs the client up itself).
  void colgar();

  EnlacesReader enlaces_;
  // The session's connection's counters (null: none).
  MetricasConexion* metricas_ = nullptr;
  // When the last receive arrived (reloj_ns).
  uint64_t recibido_ = 0;
  std::atomic<bool> parar_{false};
  std::atomic<bool> detenido_{false};  // set by detener only
  std::atomic<bool> inicializado_{false};
  int id_ = 0;
  char nombre_[20];
  NUB::Com_TCP com_;

 private:
  const char* base_;
  bool fix_;
  std::atomic<int> puerto_local_{0};
  bool cliente_atascado_ = false;  // a put ran out of TIME_QUEUE (thread only)
  NUB::Wait_For_Thread_Activated barrera_;
};

#endif  // KOR_HOST_LECTORHOST_H
