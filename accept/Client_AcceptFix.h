// Client_AcceptFix.h -- the listener of a Fix-kind connection: each client
// is served by a WriterHostFix and a LocalWriterFix; several at once.
#ifndef KOR_ACCEPT_CLIENT_ACCEPTFIX_H
#define KOR_ACCEPT_CLIENT_ACCEPTFIX_H

#include "accept/AceptadorLocal.h"

class Client_AcceptFix : public AceptadorLocal {
 public:
  // See AceptadorLocal.
  Client_AcceptFix(int indice, int rol, ACE_Reactor* reactor, short es_mcas,
                   st_wrk& estado = st_wrk::instancia(), const TiemposHost& tiempos_host = TiemposHost(),
                   const TiemposLocales& tiempos_locales = TiemposLocales());
  // Closes the listener and ends every session.
  ~Client_AcceptFix() override;

 protected:
  WriterHost* nuevo_writer() override;
  EscritorLocal* nuevo_local(WriterHost* writer) override;
};

#endif  // KOR_ACCEPT_CLIENT_ACCEPTFIX_H
