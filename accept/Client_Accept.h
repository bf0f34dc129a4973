// Client_Accept.h -- the listener of a standard connection: each client is
// served by a WriterHost and a LocalWriter.
#ifndef KOR_ACCEPT_CLIENT_ACCEPT_H
#define KOR_ACCEPT_CLIENT_ACCEPT_H

#include "accept/AceptadorLocal.h"

class Client_Accept : public AceptadorLocal {
 public:
  // See AceptadorLocal.
  Client_Accept(int indice, int rol, ACE_Reactor* reactor, short es_mcas,
                st_wrk& estado = st_wrk::instancia(), const TiemposHost& tiempos_host = TiemposHost(),
                const TiemposLocales& tiempos_locales = TiemposLocales());
  // Closes the listener and ends every session.
  ~Client_Accept() override;

 protected:
  WriterHost* nuevo_writer() override;
  EscritorLocal* nuevo_local(WriterHost* writer) override;
};

#endif  // KOR_ACCEPT_CLIENT_ACCEPT_H
