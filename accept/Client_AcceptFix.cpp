// Client_AcceptFix.cpp -- the pair that serves a Fix-kind connection's
// client.
#include "accept/Client_AcceptFix.h"

#include "host/WriterHostFix.h"
#include "libnub-1.0/Com_TCP.h"
#include "local/LocalWriterFix.h"

// Plugs the Fix kind's pair into the shared listener; the `true` given to the base turns on the
// client cap and makes desconectar() return before it closes the writer or ends the agent.
Client_AcceptFix::Client_AcceptFix(int indice, int rol, ACE_Reactor* reactor, short es_mcas, st_wrk& estado,
                                   const TiemposHost& tiempos_host, const TiemposLocales& tiempos_locales)
    : AceptadorLocal("Client_AcceptFix", true, indice, rol, reactor, es_mcas, estado, tiempos_host,
                     tiempos_locales) {}

// Sessions end here, before the base part and the members they point back to are destroyed.
Client_AcceptFix::~Client_AcceptFix() { cerrar_todo(); }

WriterHost* Client_AcceptFix::nuevo_writer() {
  return new WriterHostFix(new NUB::Com_TCP(NUB::Com::CLIENTE), indice_, es_mcas_, estado_, tiempos_host_);
}

// `this` goes into the task, so the acceptor must outlive each one.
EscritorLocal* Client_AcceptFix::nuevo_local(WriterHost* writer) {
  return new LocalWriterFix(rol_, writer, writer, indice_, 0, seccion_, this, es_mcas_, estado_,
                            tiempos_locales_, nullptr, reactor_control_);
}
