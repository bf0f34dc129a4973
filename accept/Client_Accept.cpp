// Client_Accept.cpp -- the pair that serves a standard connection's client.
#include "accept/Client_Accept.h"

#include "host/WriterHost.h"
#include "libnub-1.0/Com_TCP.h"
#include "local/LocalWriter.h"

// Plugs the standard kind's pair into the shared listener, which calls nuevo_writer() first
// because nuevo_local() needs the finished writer to link to.
Client_Accept::Client_Accept(int indice, int rol, ACE_Reactor* reactor, short es_mcas, st_wrk& estado,
                             const TiemposHost& tiempos_host, const TiemposLocales& tiempos_locales)
    : AceptadorLocal("Client_Accept", false, indice, rol, reactor, es_mcas, estado, tiempos_host,
                     tiempos_locales) {}

// An accept dispatched after this body ends would find both factories pure virtual, so the
// listener has to close here.
Client_Accept::~Client_Accept() { cerrar_todo(); }

WriterHost* Client_Accept::nuevo_writer() {
  return new WriterHost(new NUB::Com_TCP(NUB::Com::CLIENTE), indice_, es_mcas_, estado_, tiempos_host_);
}

// A std::bad_alloc from here makes the base delete the writer and close the client.
EscritorLocal* Client_Accept::nuevo_local(WriterHost* writer) {
  return new LocalWriter(rol_, writer, writer, indice_, 0, seccion_, this, es_mcas_, estado_,
                         tiempos_locales_, nullptr, reactor_control_);
}
