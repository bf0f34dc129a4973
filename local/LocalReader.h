// LocalReader.h -- the thread that reads everything a local client sends
// and hands it to the host writer of the connection: record by record, or,
// in the MCAS role, gathered into compressed (and, for an enciphered
// session, enciphered) blocks. In the MCAS role only the client's first
// record goes as it is; what follows it waits for the host's answer to the
// presentation, which says whether the blocks are enciphered.
#ifndef KOR_LOCAL_LOCALREADER_H
#define KOR_LOCAL_LOCALREADER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "local/Bloque.h"
#include "local/CodecsLocales.h"
#include "local/LectorLocal.h"
#include "platform/sockets.h"

class LocalReader : public LectorLocal {
 public:
  static constexpr int kBuffer = 0x80000;  // one read cycle's bytes

  // See EnlacesLector for the links; all must outlive the thread. Throws
  // std::bad_alloc when the read buffer cannot be had.
  LocalReader(interface_msg_queue* cola_host, interface_conexion* conexion, ACE_HANDLE* socket, int rol,
              interface_msg_queue* cola_local, int valor_aceptor, st_wrk& estado = st_wrk::instancia(),
              const char* seccion = "KORDLV", const TiemposLocales& tiempos = TiemposLocales(),
              ACE_Thread_Manager* hilos = nullptr);
  ~LocalReader() override;

  int svc() override;

 private:
  // Where a cycle goes next.
  enum class Paso {
    seguir,  // read again
    host,    // a block went out (or failed to build): ask for the host first
    fin,     // end the thread
  };

  bool arrancar();
  void ciclos();
  bool esperar_host();
  Paso ciclo();
  bool esperando_respuesta() const { return mcas_ && primero_ido_ && !respondida_; }
  bool aguardar_respuesta(ACE_Time_Value* limite, Paso* paso);
  Paso sin_respuesta();
  bool ventana(ACE_Time_Value* limite, Paso* paso);
  int leer(const ACE_Time_Value* limite);
  void despedir();
  bool primer_mensaje(int n);
  Paso registro_a_registro(int n);
  Paso retener(int n);
  Paso reunir(int n);
  Paso enviar_bloque();
  bool encolar_bloque(MbPtr bloque);
  bool reenviar(const char* unidad, int largo, int n);
  bool despachar();
  bool contar_unidades();
  void contar_cortados();
  bool enviar_directo(ACE_HANDLE handle);
  bool sin_bloque(const char* unidad, int largo, int n);
  bool hay_unidad(int n) const;
  void refrescar_reloj();
  void guardar_resto(int desde, int n);
  void unidad_danada(int indice);

  std::unique_ptr<char[]> buffer_;           // the carry at its start, then the bytes read
  ColaSesion* cola_sesion_ = nullptr;        // cola_host, when it lends its socket to direct sends
  std::vector<plataforma::Trozo> unidades_;  // the whole units of one receive, in order

  // Used by the thread only.
  int tmax_ = 0;
  int mmax_ = 0;
  bool mcas_ = false;
  int time_queue_ = 0;       // seconds a put waits for room in cola_host
  int plazo_respuesta_ = 0;  // seconds the host has to answer (MCAS)
  std::unique_ptr<CodecsLocales> codecs_;
  std::unique_ptr<Bloque> bloque_;
  int arrastre_ = 0;  // bytes carried at the start of buffer_: never a whole unit after a cut
  ACE_Time_Value inicio_;
  int espera_ = 0;  // the batching window's length; 0: no window open
  bool primer_pendiente_ = true;
  // MCAS: the client's first record has gone to the host, and when the
  // host's answer is due (monotonic clock); and the answer has been seen.
  bool primero_ido_ = false;
  ACE_Time_Value vence_respuesta_;
  bool respondida_ = false;
  bool reloj_al_dia_ = false;  // the clock snapshot has been refreshed in this cycle
  bool sin_conexion_ = false;  // ended because the host was down
  // What this cycle has handed on, for the session's counts: the client's
  // units, and their bytes as the client sent them (records gathered into
  // a block count one by one, as they join it).
  uint64_t cortados_ = 0;
  uint64_t bytes_cortados_ = 0;
  // When the last receive arrived (reloj_ns), and, for the block being
  // gathered, when its first record did and how many it holds.
  uint64_t recibido_ = 0;
  uint64_t recibido_bloque_ = 0;
  uint64_t registros_bloque_ = 0;
};

#endif  // KOR_LOCAL_LOCALREADER_H
