// ReaderHost.h -- the task that reads everything the market host sends on one
// session's connection and hands it to the client's local writer: the answer
// to the presentation (session number, cipher flag, session key), records,
// and the host's packed blocks unpacked into records; heartbeats are dropped.
#ifndef KOR_HOST_READERHOST_H
#define KOR_HOST_READERHOST_H

#include <cstdint>
#include <memory>
#include <vector>

#include "host/LectorHost.h"
#include "host/respuesta_host.h"
#include "libnub-1.0/Cifrado_Pool.h"
#include "libnub-1.0/Compresion_Pool.h"
#include "records/Desempaque.h"

class ReaderHost : public LectorHost {
 public:
  static constexpr int kBuffer = 524288;  // one read's bytes, the carry included

  // Throws std::bad_alloc when the read buffer cannot be had.
  explicit ReaderHost(const EnlacesReader& enlaces, st_wrk& estado = st_wrk::instancia());
  ~ReaderHost() override;

  int svc() override;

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
  bool respuesta(const char* registro, int largo, const RespuestaHost& campos);
  void derivar_clave(const char* fecha);
  bool grabar_sesion();
  bool desempaquetar(const char* bloque, int largo);
  bool reenviar(const char* unidad, int largo);
  bool despachar();
  void refrescar_reloj();
  void unidad_danada(const char* cabeza, int indice);
  void sesion_rota();
  void contar_cortados();
  void terminar();

  char nro_sesion_[11] = "0000000000";
  std::unique_ptr<char[]> buffer_;

  // The loop's own state (thread only).
  std::unique_ptr<NUB::Compresion_Pool> compresion_;
  std::unique_ptr<NUB::Cifrado_Pool> cifrado_;
  std::unique_ptr<Desempaque> desempaque_;  // over the two pools
  int tmax_ = 0;
  int mmax_ = 0;
  int time_queue_ = 0;
  int arrastre_ = 0;  // bytes carried at the start of buffer_, never a whole unit after a cut
  int espera_ = 0;    // the waiting window's length in ms; 0: no window open
  ACE_Time_Value inicio_;
  bool clave_puesta_ = false;
  bool respuesta_vista_ = false;
  bool reloj_al_dia_ = false;
  int ultimo_largo_ = 0;              // the length of the last unit forwarded
  ColaSesion* cola_local_ = nullptr;  // cola_local, when it lends its socket to direct sends
  bool juntas_ = false;               // this read's records are gathered (below the level that logs each)
  std::vector<plataforma::Trozo> unidades_;  // records gathered from this read, in order
  // What this read has forwarded, for the session's counts: units, and
  // their bytes as the host sent them (a packed block's records as they
  // come out of it).
  uint64_t cortados_ = 0;
  uint64_t bytes_cortados_ = 0;
};

#endif  // KOR_HOST_READERHOST_H
