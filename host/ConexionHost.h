// ConexionHost.h -- what every host writer does with its TCP connection to
// the market host: its name, the choice among the host addresses, the
// connection with its socket options, the channel's log, the shutdown and
// close of the stream, the trading window, the stop and leave flags, and the
// thread's loop, whose rounds each kind of writer fills in (VigiaHost: the
// start-up writer of a connection; WriterHost: the writer of one client's
// session).
#ifndef KOR_HOST_CONEXIONHOST_H
#define KOR_HOST_CONEXIONHOST_H

#include <atomic>
#include <memory>
#include <mutex>

#include <ace/INET_Addr.h>
#include <ace/SOCK_Stream.h>
#include <ace/Task.h>

#include "control/Trazas.h"
#include "control/st_wrk.h"
#include "host/TiemposHost.h"
#include "libnub-1.0/Com_TCP.h"
#include "libnub-1.0/Wait_For_Thread_Activated.h"
#include "records/cola.h"
#include "records/interface_Writers.h"
#include "records/interface_close.h"
#include "records/Metricas.h"
#include "records/mensajes.h"
#include "support/horario.h"

class ConexionHost : public TareaCola,
                     public NUB::Wait_For_Thread_Activated,
                     public interface_Writers,
                     public interface_close,
                     public Trazas {
 public:
  // Only once the thread has ended: the derived writer's destructor stops a
  // thread still running, since the thread runs the derived writer's rounds.
  ~ConexionHost() override;
  ConexionHost(const ConexionHost&) = delete;
  ConexionHost& operator=(const ConexionHost&) = delete;

  // Names the writer, reads "DLV.id", starts the thread and returns once the
  // thread has set up its queue; -1 when the thread cannot start.
  int iniciar() override;
  // Disconnects, asks the loop to end and waits until the thread has ended.
  // Returns -1 on the standard kind and 0 on the Fix kind (what their loops
  // return), whatever happened.
  int detener() override;
  // Asks the loop to end at its next look.
  int close() override;
  // The task's own close, which ACE calls when a thread of it ends; declared
  // here only so that close() above does not hide it.
  int close(u_long flags) override { return TareaCola::close(flags); }

  // The next configured host address (IP_KOR_1, 2, 3, 1, ...) into dir_host.
  int set_host_address();
  // One connection attempt, within the trading window, bounded by TIMEOUT
  // seconds and by stop; 0 when connected.
  int conectar();
  // Shuts the host connection down both ways (a read waiting on it returns)
  // and wakes a dequeue that waits. The stream is closed by the writer's own
  // thread once its reader has stopped, so no reader ever reads a handle
  // the system has given to someone else.
  int desconectar();

  // The loop: the start, rounds (pasada) while the writer is active and
  // each round says to go on, the leaving path, the end.
  int svc() override;

  const char* nombre() const { return nombre_; }
  int id() const { return id_.load(); }
  int indice() const { return indice_; }
  // The thread has run to its very end (set as its last step).
  bool terminado() const { return terminado_.load(); }

 protected:
  // The writer of connection `indice` (the n of the settings ending in _n).
  // `com` is the channel to the host; the writer owns it from now on.
  // `base` is the class name the log lines begin with ("WriterHost" or
  // "WriterHostFix"); `fix` selects the Fix kind's behaviour where the
  // shared steps differ.
  ConexionHost(const char* base, bool fix, NUB::Com_TCP* com, int indice, st_wrk& estado,
               const TiemposHost& tiempos);

  // Where the loop goes after a step.
  enum class Paso {
    seguir,  // round again
    salir,   // the leaving path: flush the queue, then the end
    fin,     // the end at once
  };

  // One round of the loop.
  virtual Paso pasada() = 0;
  // The thread's last steps; sets terminado_ last.
  virtual void terminar() = 0;
  // The thread's first steps: the settings it reads, the queue's marks, the
  // meeting with iniciar, the trading window.
  virtual void arrancar();
  // What desconectar ends besides the connection; called last.
  virtual void al_desconectar() {}
  // Wakes the waits of the writer's own that avisar_dormidos does not reach
  // (detener).
  virtual void despertar_esperas() {}

  void leer_ventana();
  bool fuera_de_ventana() const;
  // The lines and the flag of a round that finds the window closed.
  void anotar_fuera_de_horario();
  int intento_conexion(ACE_SOCK_Stream& nuevo);
  void ajustar_socket(ACE_HANDLE handle);
  void pasar_log_canal(bool siempre);
  void cerrar_stream();
  void salida();
  int encolar_hangup(Cola& cola, MbPtr& mb);
  bool dormir_atento(const ACE_Time_Value& espera);
  void leer_dlv_id();

  ACE_INET_Addr dir_host_;
  ACE_SOCK_Stream stream_;  // handle guarded by mtx_
  std::unique_ptr<NUB::Com_TCP> com_;
  std::atomic<bool> conectado_{false};
  std::atomic<bool> salir_{false};
  bool desconectado_ = false;
  std::atomic<int> id_{0};
  Horario horario_{Horario::kDesdeDefecto, Horario::kHastaDefecto};  // read by the thread at its start
  char nombre_[20];
  std::mutex mtx_;
  char nro_sesion_[11];
  int indice_;
  std::atomic<bool> activo_{false};
  short indice_ip_ = 1;
  short ip_usado_ = 1;  // the address key of the last attempt
  const char* seccion_ = "KORDLV";
  TiemposHost tiempos_;
  std::atomic<bool> terminado_{false};
  const char* base_;
  const bool fix_;
  // The connection's counters in the live view (null outside the agent).
  MetricasConexion* const metricas_;

  // The loop's own state (thread only).
  bool inmediato_ = true;  // connect in this round, without the reconnection step first
  int timeout_ = 0;        // seconds of a connection attempt and of a send to the host
  int fallidos_ = 0;       // connection attempts failed since the last that succeeded
};

#endif  // KOR_HOST_CONEXIONHOST_H
