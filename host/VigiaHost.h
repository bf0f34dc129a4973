// VigiaHost.h -- the start-up writer of a connection: it proves that the
// market host answers, trying the configured addresses in turn, and keeps
// the connection's local listener open only while it does; it watches the
// listener, reopening it once its clients have gone, and when the trading
// window closes it closes the listener and asks the agent to end.
#ifndef KOR_HOST_VIGIAHOST_H
#define KOR_HOST_VIGIAHOST_H

#include "host/ConexionHost.h"
#include "records/interface_escucha.h"

class VigiaHost : public ConexionHost {
 public:
  // The start-up writer of connection `indice`; `com` is the channel of its
  // test connections, owned by the writer from now on. Its log lines begin
  // with "WriterHost0".
  VigiaHost(NUB::Com_TCP* com, int indice, st_wrk& estado = st_wrk::instancia(),
            const TiemposHost& tiempos = TiemposHost());
  ~VigiaHost() override;

  // The listener the writer opens, watches and closes; set by the creator
  // before iniciar, and it must outlive the writer's thread.
  void set_acceptor_1(interface_escucha* escucha) { acceptor_1_ = escucha; }

 protected:
  VigiaHost(const char* base, bool fix, NUB::Com_TCP* com, int indice, st_wrk& estado,
            const TiemposHost& tiempos);

  Paso pasada() override;
  void terminar() override;

  Paso ventana_cerrada();
  Paso probar_host();
  bool esperar_reconexion();
  Paso conexion();
  bool abrir_escucha();
  // What follows a connection that proved the host: the test connection
  // goes, and the writer watches the listener until it is to be reopened.
  virtual Paso supervisar();
  bool escucha_libre(bool vistos);

  interface_escucha* acceptor_1_ = nullptr;
};

#endif  // KOR_HOST_VIGIAHOST_H
