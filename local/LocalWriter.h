// LocalWriter.h -- the service handler of one accepted local client of a
// standard connection: its thread takes what the host side puts into
// cola_local and writes it to the client, unpacking the host's blocks into
// records, or, in the MCNG role, gathering records into blocks of its own
// and passing the host's blocks through.
#ifndef KOR_LOCAL_LOCALWRITER_H
#define KOR_LOCAL_LOCALWRITER_H

#include <memory>
#include <vector>

#include "local/Bloque.h"
#include "local/CodecsLocales.h"
#include "local/EscritorLocal.h"
#include "platform/sockets.h"
#include "records/Desempaque.h"

class LocalWriter : public EscritorLocal {
 public:
  // `rol` is the internal role code (printed as a letter), `conexion` and
  // `cola_host` the host writer's interfaces, `aceptor` the acceptor's
  // queue interface (kept), `volcado` the dump flag of the writer's dumps.
  // `hilos` and `reactor` are handed to ACE (the thread manager that runs
  // the writer and its reader; the reactor the handler leaves at its end).
  LocalWriter(int rol, interface_conexion* conexion, interface_msg_queue* cola_host, int valor_aceptor,
              int reservado, const char* seccion, interface_msg_queue* aceptor, short volcado,
              st_wrk& estado = st_wrk::instancia(), const TiemposLocales& tiempos = TiemposLocales(),
              ACE_Thread_Manager* hilos = nullptr, ACE_Reactor* reactor = ACE_Reactor::instance());

  int svc() override;

 protected:
  void ajustar_socket() override;
  LectorLocal* crear_lector() override;

 private:
  // What taking the next message gave.
  enum class Toma { mensaje, nada, fin };

  void arrancar();
  bool preparar_area();
  void bucle();
  Toma tomar();
  Toma tomar_mcng();
  bool atender_bloque();
  bool pasar_bloque();
  bool atender_registro();
  bool enviar_registro();
  bool enviar_registros();
  void reunir_registros();
  void agregar_trozos(const ACE_Message_Block* mb);
  bool reunir_registro();
  bool enviar_bloque();
  bool escribir_bloque(MbPtr bloque);
  bool escribir_crudo(const char* datos, int largo);
  void liberar_mensaje();
  void terminar();

  // Used by the thread only.
  bool mcng_ = false;
  int mmax_ = 0;
  int tmax_ = 0;
  std::unique_ptr<CodecsLocales> codecs_;
  std::unique_ptr<Bloque> bloque_;  // MCNG only
  std::unique_ptr<Desempaque> desempaque_;  // the records of an unpacked block
  ACE_Time_Value inicio_;
  int espera_ = 0;  // the batching window's length; 0: no window open
  std::vector<MbPtr> lote_;                // the records written with mb_
  std::vector<plataforma::Trozo> trozos_;  // their bytes, in order
  // Mode MCNG: when the block's first record was received and how many it
  // holds, for their latency.
  uint64_t recibido_bloque_ = 0;
  uint64_t registros_bloque_ = 0;
};

#endif  // KOR_LOCAL_LOCALWRITER_H
