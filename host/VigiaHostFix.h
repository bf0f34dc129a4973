// VigiaHostFix.h -- the start-up writer of a Fix-kind connection: as the
// standard one, but outside the trading window it closes the listener and
// sleeps until the window opens again instead of ending the agent, and it
// looks at the listener once a minute.
#ifndef KOR_HOST_VIGIAHOSTFIX_H
#define KOR_HOST_VIGIAHOSTFIX_H

#include "host/VigiaHost.h"

class VigiaHostFix : public VigiaHost {
 public:
  // Its log lines begin with "WriterHostFix0".
  VigiaHostFix(NUB::Com_TCP* com, int indice, st_wrk& estado = st_wrk::instancia(),
               const TiemposHost& tiempos = TiemposHost());

 protected:
  Paso pasada() override;
  Paso supervisar() override;

 private:
  Paso noche();
};

#endif  // KOR_HOST_VIGIAHOSTFIX_H
