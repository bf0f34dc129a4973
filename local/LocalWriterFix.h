// LocalWriterFix.h -- the service handler of one accepted local client of a
// Fix-kind connection: writes to the client what the host side puts into
// cola_local, decompressing blocks and writing each record they hold on its
// own.
#ifndef KOR_LOCAL_LOCALWRITERFIX_H
#define KOR_LOCAL_LOCALWRITERFIX_H

#include <memory>
#include <vector>

#include "libnub-1.0/Compresion_Pool.h"
#include "local/EscritorLocal.h"

class LocalWriterFix : public EscritorLocal {
 public:
  static constexpr int kArea = 50000;  // the unpack area

  // The parameters are those of LocalWriter.
  LocalWriterFix(int rol, interface_conexion* conexion, interface_msg_queue* cola_host, int valor_aceptor,
                 int reservado, const char* seccion, interface_msg_queue* aceptor, short volcado,
                 st_wrk& estado = st_wrk::instancia(), const TiemposLocales& tiempos = TiemposLocales(),
                 ACE_Thread_Manager* hilos = nullptr, ACE_Reactor* reactor = ACE_Reactor::instance());

  int svc() override;

 protected:
  LectorLocal* crear_lector() override;

 private:
  bool arrancar();
  void bucle();
  bool atender();
  bool desempaquetar(int* largo);
  bool repartir_registros(int largo);
  void terminar();

  // Used by the thread only.
  std::unique_ptr<NUB::Compresion_Pool> compresion_;
  std::vector<char> area_;
};

#endif  // KOR_LOCAL_LOCALWRITERFIX_H
