// WriterHostFix.h -- the host writer of a Fix-kind connection: as the
// standard writer, without a presentation, heartbeats or a session number;
// its start-up writer sleeps through the hours outside the trading window
// instead of ending the agent.
#ifndef KOR_HOST_WRITERHOSTFIX_H
#define KOR_HOST_WRITERHOSTFIX_H

#include "host/WriterHost.h"

class WriterHostFix : public WriterHost {
 public:
  WriterHostFix(NUB::Com_TCP* com, int indice, short es_mcas, st_wrk& estado = st_wrk::instancia(),
                const TiemposHost& tiempos = TiemposHost());

  int svc() override;

 protected:
  LectorHost* nuevo_reader() override;
  Paso supervisar() override;
  Paso abrir_sesion() override;

 private:
  Paso pasada_fix();
  Paso noche();
};

#endif  // KOR_HOST_WRITERHOSTFIX_H
