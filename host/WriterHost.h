// WriterHost.h -- the host writer of one local client's session: it
// connects to the market host, starts the host reader, presents the client
// and forwards what the local reader queues, with heartbeats while the
// queue stays quiet; when the session ends it hangs the client up and tells
// the acceptor that made it.
#ifndef KOR_HOST_WRITERHOST_H
#define KOR_HOST_WRITERHOST_H

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "host/ConexionHost.h"
#include "records/EstadoSesion.h"
#include "records/interface_conexion.h"
#include "records/interface_escucha.h"
#include "records/interface_msg_queue.h"

class LectorHost;
struct EnlacesReader;

class WriterHost : public ConexionHost, public interface_conexion, public interface_msg_queue {
 public:
  // The writer of a client of connection `indice` (the n of the settings
  // ending in _n). `com` is the channel to the host; the writer owns it
  // from now on. `es_mcas` makes the record dumps EBCDIC text.
  WriterHost(NUB::Com_TCP* com, int indice, short es_mcas, st_wrk& estado = st_wrk::instancia(),
             const TiemposHost& tiempos = TiemposHost());
  // Only once the thread has ended (detener, or the end of the session
  // reaped by its acceptor).
  ~WriterHost() override;

  // Links, set by the creator before iniciar: the acceptor that made the
  // writer and the client's local writer queue. Each must outlive the
  // writer's thread.
  void set_acceptor_2(interface_escucha* escucha) { acceptor_2_ = escucha; }
  void set_lw(interface_msg_queue* lw) { lw_ = lw; }

  bool esta_conectado() override { return conectado_.load() && sesion_lista_.load(); }
  int informar_conectado(int rol) override;
  int informar_desconectado(int rol) override;
  // Before iniciar: the id (the client's port) completes the name.
  int asignar_id(int id) override;
  int puerto_lector() override;
  EstadoSesion& sesion() override { return sesion_; }
  Cola* obtener_cola() override { return &cola_; }

  // Sends the presentation of the client whose 4-byte agent code (EBCDIC)
  // is at `agente`; 0 when sent.
  int presentarse(const char* agente);

  int roles_conectados();

 protected:
  // `base` is the class name ("WriterHostFix"); `fix` selects the Fix
  // kind's behaviour where the shared steps differ.
  WriterHost(const char* base, bool fix, NUB::Com_TCP* com, int indice, short es_mcas, st_wrk& estado,
             const TiemposHost& tiempos);

  void arrancar() override;
  Paso pasada() override;
  void terminar() override;
  void al_desconectar() override;
  void despertar_esperas() override;

  // The session's steps.
  Paso atender();
  Paso perdida_conexion();
  Paso conexion();
  int conectar_cliente();
  // A client's session opened once the host connection stands.
  virtual Paso abrir_sesion();
  bool esperar_id();
  bool iniciar_reader();
  // The session's host reader, not started. Throws std::bad_alloc.
  virtual LectorHost* nuevo_reader();
  EnlacesReader enlaces_reader();
  void sesion_en_pie();
  void descontar_sesion();
  Paso vaciar_previos();
  void esperar_respuesta();
  void abrir_envio_directo();

  // A record's trip: taken from the queue, sent to the host (gathered with
  // those behind it), or a heartbeat when the queue stays quiet.
  Paso atender_cola();
  int decolar(bool* latido);
  Paso atender_mensaje(int rc);
  Paso atender_datos();
  Paso fin_del_cliente();
  Paso enviar_lote();
  void reunir_lote();
  void anotar_enviados();
  void trazar_envio(int handle);
  Paso enviar_latido();
  int enviar_com(const ACE_Message_Block* mb);
  Paso error_envio(const char* linea, const char* numero);
  void anotar_falla_envio();
  void anotar_fin(CausaFin causa);

  // The session's end.
  void detener_reader();
  void liberar_mb();
  void colgar_cliente();
  bool envio_abandonado() const;
  void linea_fin_sesion();

  ColaSesion cola_;           // cola_host: the task's queue, set as such by the constructor
  int roles_conectados_ = 0;  // guarded by mtx_
  std::atomic<bool> sesion_lista_{false};
  int periodo_latido_ = 0;              // milliseconds; 0: no heartbeats
  std::unique_ptr<LectorHost> reader_;  // created, stopped and deleted by the thread
  interface_msg_queue* lw_ = nullptr;
  interface_escucha* acceptor_2_ = nullptr;
  short es_mcas_;
  EstadoSesion sesion_;
  bool contado_ = false;  // the session counter counts this writer's session
  ACE_Time_Value inicio_;  // when the thread started (monotonic clock)
  std::string codigo_;     // the agent code presented (ASCII); empty until then

  // The loop's own state (thread only).
  MbPtr mb_;
  bool primer_mensaje_ = true;
  int reintentos_decola_ = 0;
  std::vector<MbPtr> lote_;     // the data messages sent with mb_
  std::vector<int> restantes_;  // the queue's count after each of them was taken
};

#endif  // KOR_HOST_WRITERHOST_H
