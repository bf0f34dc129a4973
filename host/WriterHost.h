// WriterHost.h -- the task that owns one TCP connection from the agent to the
// market host. A start-up writer proves that the host answers and keeps the
// connection's local listener open while it does; a per-client writer
// carries one local client's session: it connects, starts the host reader,
// presents the client and forwards what the local reader queues, with
// heartbeats while the queue stays quiet.
#ifndef KOR_HOST_WRITERHOST_H
#define KOR_HOST_WRITERHOST_H

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <ace/INET_Addr.h>
#include <ace/SOCK_Stream.h>
#include <ace/Task.h>

#include "control/Trazas.h"
#include "control/st_wrk.h"
#include "host/TiemposHost.h"
#include "libnub-1.0/Com_TCP.h"
#include "libnub-1.0/Wait_For_Thread_Activated.h"
#include "records/EstadoSesion.h"
#include "records/interface_Writers.h"
#include "records/interface_close.h"
#include "records/interface_conexion.h"
#include "records/interface_escucha.h"
#include "records/interface_msg_queue.h"
#include "records/mensajes.h"
#include "records/roles.h"
#include "support/horario.h"

class LectorHost;
struct EnlacesReader;

class WriterHost : public TareaCola,
                   public interface_conexion,
                   public interface_msg_queue,
                   public NUB::Wait_For_Thread_Activated,
                   public interface_Writers,
                   public interface_close,
                   public Trazas {
 public:
  // The writer of connection `indice` (the n of the settings ending in _n).
  // `com` is the channel to the host; the writer owns it from now on.
  WriterHost(NUB::Com_TCP* com, int indice, short es_mcas, st_wrk& estado = st_wrk::instancia(),
             const TiemposHost& tiempos = TiemposHost());
  // Only once the thread has ended (detener, or the end of a per-client
  // session reaped by its acceptor).
  ~WriterHost() override;
  WriterHost(const WriterHost&) = delete;
  WriterHost& operator=(const WriterHost&) = delete;

  // Links, set by the creator before iniciar. A start-up writer has the
  // listener it owns (acceptor_1); a per-client writer has the acceptor that
  // made it (acceptor_2) and the client's local writer queue (lw). Each must
  // outlive the writer's thread.
  void set_acceptor_1(interface_escucha* escucha) { acceptor_1_ = escucha; }
  void set_acceptor_2(interface_escucha* escucha) { acceptor_2_ = escucha; }
  void set_lw(interface_msg_queue* lw) { lw_ = lw; }

  // Names the writer, reads "DLV.id", starts the thread and returns once the
  // thread has set up its queue; -1 when the thread cannot start.
  int iniciar() override;
  // Disconnects, asks the loop to end and waits until the thread has ended.
  // Returns -1 (what the loop returns), whatever happened.
  int detener() override;
  // Asks the loop to end at its next look.
  int close() override;
  // The task's own close, which ACE calls when a thread of it ends; declared
  // here only so that close() above does not hide it.
  int close(u_long flags) override { return TareaCola::close(flags); }

  bool esta_conectado() override { return conectado_.load() && sesion_lista_.load(); }
  int informar_conectado(int rol) override;
  int informar_desconectado(int rol) override;
  // Before iniciar: the id (the client's port) completes the name.
  int asignar_id(int id) override;
  int puerto_lector() override;
  EstadoSesion& sesion() override { return sesion_; }
  Cola* obtener_cola() override { return &cola_; }

  // The next configured host address (IP_KOR_1, 2, 3, 1, ...) into dir_host.
  int set_host_address();
  // One connection attempt, within the trading window, bounded by TIMEOUT
  // seconds and by stop; 0 when connected.
  int conectar();
  // Sends the presentation of the client whose 4-byte agent code (EBCDIC)
  // is at `agente`; 0 when sent.
  int presentarse(const char* agente);
  // Shuts the host connection down both ways (a read waiting on it returns)
  // and wakes a dequeue that waits. The stream is closed by the writer's own
  // thread once its reader has stopped, so no reader ever reads a handle
  // the system has given to someone else.
  int desconectar();

  int svc() override;

  const char* nombre() const { return nombre_; }
  int id() const { return id_.load(); }
  int indice() const { return indice_; }
  int roles_conectados();
  // The thread has run to its very end (set as its last step).
  bool terminado() const { return terminado_.load(); }

 protected:
  // `base` is the class name ("WriterHostFix"); `fix` selects the Fix
  // kind's behaviour where the shared steps differ.
  WriterHost(const char* base, bool fix, NUB::Com_TCP* com, int indice, short es_mcas, st_wrk& estado,
             const TiemposHost& tiempos);

  // Where the loop goes after a step.
  enum class Paso {
    seguir,  // round again
    salir,   // the leaving path: flush the queue, then the end
    fin,     // the end at once
  };

  bool es_startup() const { return acceptor_1_ != nullptr; }

  void arrancar();
  void leer_ventana();
  bool fuera_de_ventana() const;
  Paso pasada();
  Paso ventana_cerrada();
  bool esperar_reconexion();
  Paso conexion();
  int conectar_cliente();
  int intento_conexion(ACE_SOCK_Stream& nuevo);
  void ajustar_socket(ACE_HANDLE handle);
  void pasar_log_canal(bool siempre);
  bool abrir_escucha();
  // What follows a connection: a start-up writer watches its listener, a
  // per-client writer opens its client's session.
  virtual Paso supervisar();
  bool escucha_libre(bool vistos);
  virtual Paso abrir_sesion();
  bool esperar_id();
  bool iniciar_reader();
  // The session's host reader, not started. Throws std::bad_alloc.
  virtual LectorHost* nuevo_reader();
  EnlacesReader enlaces_reader();
  void sesion_en_pie();
  void descontar_sesion();
  Paso vaciar_previos();
  Paso atender_cola();
  int decolar(bool* latido);
  Paso atender_mensaje(int rc);
  Paso atender_datos();
  Paso fin_del_cliente(const char* traza_startup);
  Paso enviar_lote();
  void reunir_lote();
  void trazar_envio(int handle);
  Paso enviar_latido();
  int enviar_com(const ACE_Message_Block* mb);
  Paso error_envio(const char* linea, const char* numero);
  void detener_reader();
  void cerrar_stream();
  void liberar_mb();
  void salida();
  void terminar();
  void colgar_cliente();
  int encolar_hangup(Cola& cola, MbPtr& mb);
  bool envio_abandonado() const;
  void esperar_respuesta();
  bool dormir_atento(const ACE_Time_Value& espera);
  void leer_dlv_id();

  ColaSesion cola_;  // cola_host: the task's queue, set as such by the constructor
  ACE_INET_Addr dir_host_;
  ACE_SOCK_Stream stream_;  // handle guarded by mtx_
  std::unique_ptr<NUB::Com_TCP> com_;
  int roles_conectados_ = 0;  // guarded by mtx_
  std::atomic<bool> conectado_{false};
  std::atomic<bool> sesion_lista_{false};
  std::atomic<bool> salir_{false};
  bool desconectado_ = false;
  std::atomic<int> id_{0};
  int periodo_latido_ = 0;  // milliseconds; 0: no heartbeats
  Horario horario_{Horario::kDesdeDefecto, Horario::kHastaDefecto};  // read by the thread at its start
  std::unique_ptr<LectorHost> reader_;  // created, stopped and deleted by the thread
  char nombre_[20];
  std::mutex mtx_;
  char nro_sesion_[11];
  int indice_;
  interface_msg_queue* lw_ = nullptr;
  interface_escucha* acceptor_1_ = nullptr;
  interface_escucha* acceptor_2_ = nullptr;
  short es_mcas_;
  std::atomic<bool> activo_{false};
  short indice_ip_ = 1;
  short ip_usado_ = 1;  // the address key of the last attempt
  const char* seccion_ = "KORDLV";
  EstadoSesion sesion_;
  TiemposHost tiempos_;
  std::atomic<bool> terminado_{false};
  const char* base_;
  const bool fix_;
  bool contado_ = false;  // the session counter counts this writer's session

  // The loop's own state (thread only).
  MbPtr mb_;
  bool inmediato_ = true;
  bool primer_mensaje_ = true;
  int reintentos_decola_ = 0;
  int timeout_ = 0;  // seconds of a send to the host
  std::vector<MbPtr> lote_;     // the data messages sent with mb_
  std::vector<int> restantes_;  // the queue's count after each of them was taken
};

#endif  // KOR_HOST_WRITERHOST_H
