// ReaderHost.h -- the task that reads everything the market host sends on one
// session's connection and hands it to the client's local writer: the answer
// to the presentation (session number, cipher flag, session key), records,
// and the host's packed blocks unpacked into records; heartbeats are dropped.
#ifndef KOR_HOST_READERHOST_H
#define KOR_HOST_READERHOST_H

#include <atomic>
#include <memory>

#include <ace/SOCK_Stream.h>
#include <ace/Task.h>

#include "control/Trazas.h"
#include "control/st_wrk.h"
#include "libnub-1.0/Cifrado_Pool.h"
#include "libnub-1.0/Com_TCP.h"
#include "libnub-1.0/Compresion_Pool.h"
#include "libnub-1.0/Wait_For_Thread_Activated.h"
#include "records/EstadoSesion.h"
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
  interface_conexion* conexion = nullptr;  // kept, not used
  EstadoSesion* sesion = nullptr;          // what the answer teaches the session
};

class ReaderHost : public ACE_Task<ACE_MT_SYNCH>, public Trazas {
 public:
  static constexpr int kBuffer = 524288;      // one read's bytes, the carry included
  static constexpr int kLargoRespuesta = 42;  // the answer's fields end at byte 41

  // Throws std::bad_alloc when the read buffer cannot be had.
  explicit ReaderHost(const EnlacesReader& enlaces, st_wrk& estado = st_wrk::instancia());
  // Joins a thread still running (after the stream has been shut down).
  ~ReaderHost() override;
  ReaderHost(const ReaderHost&) = delete;
  ReaderHost& operator=(const ReaderHost&) = delete;

  // The writer's id completes the name; set before iniciar.
  void set_id(int id) { id_ = id; }
  // Prepares the reader's channel with `clave` (the writer channel's key,
  // null when no key exchange has run) and starts the thread; returns once
  // it runs. -1 when it cannot start.
  int iniciar(const char* clave, int largo);
  // Asks the loop to stop and waits until the thread has ended. A read that
  // waits on the socket returns only once the writer has shut the stream
  // down, which the writer does first. Returns 0.
  int detener();

  int svc() override;

  // The read loop has ended.
  bool inicializado() const { return inicializado_.load(); }
  // The local port of the host connection; 0 until the thread has read it.
  int puerto_local() const { return puerto_local_.load(); }
  const char* nombre() const { return nombre_; }

 private:
  // Results of leer() besides a byte count.
  static constexpr int kReleer = -1;
  static constexpr int kTerminar = -2;

  bool arrancar();
  void bucle();
  const ACE_Time_Value* ventana(ACE_Time_Value* limite);
  int leer(const ACE_Time_Value* limite);
  bool cortar(int n);
  bool atender_unidad(const char* unidad, int largo, int n, int indice);
  bool es_respuesta(const char* registro, int largo) const;
  bool respuesta(const char* registro, int largo);
  void derivar_clave(const char* fecha);
  bool grabar_sesion();
  bool desempaquetar(const char* bloque, int largo);
  bool reenviar_desempaquetados(const char* datos, int largo);
  bool reenviar(const char* unidad, int largo);
  void refrescar_reloj();
  void unidad_danada(const char* cabeza, int indice);
  void sesion_rota();
  void colgar();
  void terminar();

  EnlacesReader enlaces_;
  std::atomic<bool> inicializado_{false};
  std::atomic<bool> parar_{false};
  std::atomic<int> puerto_local_{0};
  int id_ = 0;
  char nro_sesion_[11] = "0000000000";
  char nombre_[20];
  std::unique_ptr<char[]> buffer_;
  NUB::Com_TCP com_;
  NUB::Wait_For_Thread_Activated barrera_;

  // The loop's own state (thread only).
  std::unique_ptr<NUB::Compresion_Pool> compresion_;
  std::unique_ptr<NUB::Cifrado_Pool> cifrado_;
  int tmax_ = 0;
  int mmax_ = 0;
  int time_queue_ = 0;
  int arrastre_ = 0;  // bytes carried at the start of buffer_, never a whole unit after a cut
  int espera_ = 0;    // the waiting window's length in ms; 0: no window open
  ACE_Time_Value inicio_;
  bool clave_puesta_ = false;
  bool respuesta_vista_ = false;
  bool reloj_al_dia_ = false;
  int ultimo_largo_ = 0;  // the length of the last unit forwarded
};

#endif  // KOR_HOST_READERHOST_H
