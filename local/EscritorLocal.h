// EscritorLocal.h -- what the two local writers share: the service handler
// of one accepted local client, its queue cola_local, its local reader, its
// opening steps and its end as a handler that deletes itself.
#ifndef KOR_LOCAL_ESCRITORLOCAL_H
#define KOR_LOCAL_ESCRITORLOCAL_H

#include <ace/Reactor.h>
#include <ace/SOCK_Stream.h>
#include <ace/Svc_Handler.h>

#include "control/Trazas.h"
#include "control/st_wrk.h"
#include "libnub-1.0/Wait_For_Thread_Activated.h"
#include "local/LectorLocal.h"
#include "local/escritura.h"
#include "local/tiempos.h"
#include "records/interface_conexion.h"
#include "records/interface_msg_queue.h"
#include "records/mensajes.h"
#include "records/roles.h"

// A writer is created on the heap by its session's owner and opened once its
// stream is accepted. Its thread never deletes the handler: the host side
// may still put into cola_local after the thread has ended, so the owner
// deletes the handler only once every thread of the session has been joined
// (wait()).
//
// The host writer, the host queue interface and the acceptor given at
// construction must outlive the handler.
class EscritorLocal : public ACE_Svc_Handler<ACE_SOCK_Stream, ACE_MT_SYNCH>,
                      public interface_msg_queue,
                      public Trazas {
 public:
  ~EscritorLocal() override;
  EscritorLocal(const EscritorLocal&) = delete;
  EscritorLocal& operator=(const EscritorLocal&) = delete;

  // Tunes the accepted socket, sets the water marks of cola_local, starts
  // the local reader and the writer's own thread (joinable), and returns
  // once that thread runs. -1 when the reader cannot be made or a thread
  // cannot start (the caller then discards the handler).
  int open(void* argumento = nullptr) override;

  // What ACE calls when the thread ends or a new connection fails: nothing
  // here, so the handler never deletes itself (see above).
  int close(u_long flags = 0) override;

  // cola_local. It is the handler's own queue rather than ACE's, whose
  // deadlines would follow the system clock.
  Cola* obtener_cola() override { return &cola_; }

  // Whether the local reader's thread still runs.
  bool lector_activo() const { return lector_ != nullptr && lector_->thr_count() > 0; }

 protected:
  // `base` is the class name; `fix` selects the Fix kind's texts.
  EscritorLocal(const char* base, bool fix, int rol, interface_conexion* conexion,
                interface_msg_queue* cola_host, int valor_aceptor, int reservado, const char* seccion,
                interface_msg_queue* aceptor, short volcado, st_wrk& estado, const TiemposLocales& tiempos,
                ACE_Thread_Manager* hilos, ACE_Reactor* reactor);

  // The socket options of the standard kind; the Fix kind sets none.
  virtual void ajustar_socket() {}
  // A new, not started reader for this client. Throws std::bad_alloc.
  virtual LectorLocal* crear_lector() = 0;

  // Takes the next message of cola_local, waiting until `plazo` (an instant
  // of the queue's clock; null: for as long as it takes). -1 with errno as
  // the queue's dequeue sets it.
  int tomar_mensaje(ACE_Message_Block*& mb, InstanteCola* plazo = nullptr) { return cola_.dequeue_head(mb, plazo); }

  // The writer's side of the start barrier: releases open.
  void soltar_open();

  // The write limit: the one given for tests, else TIMEOUT seconds (30 when
  // TIMEOUT is 0 or less).
  ACE_Time_Value limite_escritura() const;
  // Writes to the client, see escribir_cliente. A write the client keeps
  // blocked is given up at once when the agent stops or cola_local is
  // deactivated, and retried every write limit otherwise, until a HANGUP
  // waits behind it (sesion_terminada): nothing more would follow it.
  Escritura escribir(const char* datos, size_t largo, int maximo, int nivel);
  // The same, for the `n` pieces at `trozos` written as one run of bytes.
  Escritura escribir_v(const plataforma::Trozo* trozos, int n, int maximo, int nivel);
  // Writes the record message mb_ from its own buffers, retrying for as
  // long as the client keeps the socket full. False after a failed write,
  // logged and the message dumped at level 0.
  bool escribir_mensaje();
  // Writes records unpacked from a block, at most 10 attempts on time-outs.
  // False when they could not all be written (logged).
  bool escribir_desempaquetados(const char* datos, size_t largo);
  // Logs a failed write with the error (two blanks before "error" in the
  // text of the record and block writes) and remembers it.
  void error_envio(bool dos_blancos);
  bool sesion_terminada() const;
  // The retries of a write of at most `maximo` attempts (0: no limit) whose
  // time-outs are logged at `nivel`.
  Reintentos reintentos(int maximo, int nivel) const;
  // The writer's end: nobody takes from cola_local any more, so a put into
  // it fails at once rather than waiting for room.
  void cerrar_cola() { cola_.deactivate(); }
  // The write of `mb` to the client ended at `ahora` (reloj_ns): the latency
  // of the records it holds, from their receipt.
  void anotar_envio(const ACE_Message_Block* mb, uint64_t ahora);
  // After a failed or abandoned write: the coming close resets the
  // connection. A plain close would queue its end of stream behind the
  // bytes the client never took, and a client that does not read would
  // never learn that it has been hung up.
  void resetear_si_fallo();
  // Logs the arrival of mb_ taken from cola_local. False for a HANGUP
  // (logged), which ends the writer.
  bool recibido();
  // Dumps `n` bytes at `nivel` with the writer's dump flag.
  void volcar(int nivel, const void* datos, int n) const { Trazas::volcar(nivel, volcado_ != 0, datos, n); }
  char letra() const { return letra_rol(rol_); }

  interface_conexion* conexion_;
  interface_msg_queue* cola_host_;
  interface_msg_queue* aceptor_;  // kept, not used
  int numero_ = 0;
  int reservado_;  // kept, not used
  char nombre_[20];
  const char* seccion_;
  void* argumento_ = nullptr;      // kept, not used
  LectorLocal* lector_ = nullptr;  // owned
  int rol_;
  int valor_aceptor_;
  short volcado_;
  TiemposLocales tiempos_;
  ACE_HANDLE handle_ = ACE_INVALID_HANDLE;  // the client's socket, as the reader is given it
  ACE_Time_Value limite_;                   // the write limit, set by svc
  MbPtr mb_;                                // the message being handled (thread only)
  bool socket_sano_ = true;                 // no write has failed (thread only)
  ColaSesion cola_;                         // cola_local
  MetricasConexion* metricas_ = nullptr;    // the session's connection's counters, set by open

 private:
  const char* base_;
  bool fix_;
  NUB::Wait_For_Thread_Activated barrera_;
};

#endif  // KOR_LOCAL_ESCRITORLOCAL_H
