// LocalReaderFix.h -- the local reader of a Fix-kind connection: one FIX
// message (or block) at a time from the client, each handed to the host
// writer as one data message.
#ifndef KOR_LOCAL_LOCALREADERFIX_H
#define KOR_LOCAL_LOCALREADERFIX_H

#include <memory>

#include <ace/Time_Value.h>

#include "local/LectorLocal.h"

class LocalReaderFix : public LectorLocal {
 public:
  // See EnlacesLector for the links; all must outlive the thread.
  LocalReaderFix(interface_msg_queue* cola_host, interface_conexion* conexion, ACE_HANDLE* socket, int rol,
                 interface_msg_queue* cola_local, int valor_aceptor, st_wrk& estado = st_wrk::instancia(),
                 const char* seccion = "KORDLV", const TiemposLocales& tiempos = TiemposLocales(),
                 ACE_Thread_Manager* hilos = nullptr);
  ~LocalReaderFix() override;

  int svc() override;

 private:
  void leer_ajustes();
  void bucle();
  void una_unidad();
  void reenviar(MbPtr mb);

  // Used by the thread only.
  ACE_Time_Value limite_cabecera_;  // how long the head of a unit may take
  int time_queue_ = 0;              // TIME_QUEUE: seconds an enqueue may wait for room
  std::unique_ptr<char[]> buffer_;  // the unit being read
  bool sin_conexion_ = false;       // ended because the host was down
};

#endif  // KOR_LOCAL_LOCALREADERFIX_H
