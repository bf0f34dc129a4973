// WriterHostFix.h -- the host writer of a client of a Fix-kind connection:
// as the standard one, without a presentation, heartbeats or a session
// number, and with the listener left open while it serves its client (a
// Fix-kind connection serves several clients at once).
#ifndef KOR_HOST_WRITERHOSTFIX_H
#define KOR_HOST_WRITERHOSTFIX_H

#include "host/WriterHost.h"

class WriterHostFix : public WriterHost {
 public:
  WriterHostFix(NUB::Com_TCP* com, int indice, short es_mcas, st_wrk& estado = st_wrk::instancia(),
                const TiemposHost& tiempos = TiemposHost());

 protected:
  Paso pasada() override;
  LectorHost* nuevo_reader() override;
  Paso abrir_sesion() override;
};

#endif  // KOR_HOST_WRITERHOSTFIX_H
