// Client_Accept.h -- the listener of one standard connection: it accepts the
// local clients and, for each, makes the pair that serves it (a per-client
// host writer and a local writer), starts them, counts the client, and
// deletes the pair once all four of the session's threads have ended.
#ifndef KOR_LOCAL_CLIENT_ACCEPT_H
#define KOR_LOCAL_CLIENT_ACCEPT_H

#include <atomic>
#include <mutex>
#include <vector>

#include <ace/Acceptor.h>
#include <ace/INET_Addr.h>
#include <ace/SOCK_Acceptor.h>

#include "control/Trazas.h"
#include "control/st_wrk.h"
#include "host/TiemposHost.h"
#include "local/LocalWriter.h"
#include "local/tiempos.h"
#include "records/interface_Client_Accept.h"
#include "records/interface_escucha.h"
#include "records/interface_msg_queue.h"

class WriterHost;

// ACE's own way of making a handler (a default-constructed one) is never
// used: Client_Accept makes each handler with its links. Declared here so
// the template does not need a LocalWriter without them.
template <>
int ACE_Acceptor<LocalWriter, ACE_SOCK_ACCEPTOR>::make_svc_handler(LocalWriter*& sh);

class Client_Accept : public ACE_Acceptor<LocalWriter, ACE_SOCK_ACCEPTOR>,
                      public interface_msg_queue,
                      public interface_Client_Accept,
                      public interface_escucha,
                      public Trazas {
 public:
  // The listener of connection `indice`, whose accept events `reactor` (the
  // control task's) dispatches. `rol` is the role code the local writers
  // get; `es_mcas` goes to every writer it makes. The waits are handed to
  // the tasks it makes.
  Client_Accept(int indice, int rol, ACE_Reactor* reactor, short es_mcas,
                st_wrk& estado = st_wrk::instancia(), const TiemposHost& tiempos_host = TiemposHost(),
                const TiemposLocales& tiempos_locales = TiemposLocales());
  // Closes the listener and ends every session (see terminar_sesiones).
  ~Client_Accept() override;
  Client_Accept(const Client_Accept&) = delete;
  Client_Accept& operator=(const Client_Accept&) = delete;

  // The listening address: IPSOURCE_1 and PORTSOURCE_n. 0.
  int iniciar() override;
  // Opens the listening socket (waiting up to 10 s for an earlier one to be
  // released) and registers it for accept events; 0 or -1. Nothing is
  // opened once the agent is stopping.
  int open();
  // Closes the listening socket; 0 or -1.
  int close() override;

  int abrir() override { return open(); }
  int conectados() override;
  bool escucha_cerrada() override { return escucha_cerrada_.load(); }
  void desconectar(interface_Writers* writer) override;
  void recoger() override;
  int host_alcanzado() override { return host_alcanzado_.load(); }
  void set_host_alcanzado(int indice) override { host_alcanzado_ = indice; }

  // Ends every session: stops its host writer (which hangs its client up),
  // waits for its local writer, then deletes both. For the agent's shutdown;
  // the listener should be closed first.
  void terminar_sesiones();

  // The acceptor has no queue of its own.
  Cola* obtener_cola() override { return nullptr; }

  // The port the listener is bound to (the one chosen by the system when
  // PORTSOURCE_n is missing); 0 while closed.
  int puerto_escucha();
  // Sessions not yet deleted.
  size_t sesiones();

 protected:
  int make_svc_handler(LocalWriter*& sh) override;
  int accept_svc_handler(LocalWriter* sh) override;
  int activate_svc_handler(LocalWriter* sh) override;

 private:
  // One client's pair; the acceptor owns both.
  struct Sesion {
    WriterHost* writer = nullptr;
    LocalWriter* local = nullptr;
  };

  void descartar_pendiente();
  static void borrar(const Sesion& sesion);
  std::string texto_direccion() const;
  int handle_escucha();

  int rol_;
  int indice_;
  std::mutex cuenta_mtx_;
  int conexiones_ = 0;  // guarded by cuenta_mtx_
  ACE_INET_Addr direccion_;
  ACE_Reactor* reactor_control_;
  std::atomic<bool> escucha_cerrada_{true};
  std::mutex escucha_mtx_;  // one open or close at a time
  short es_mcas_;
  std::atomic<int> host_alcanzado_{1};
  TiemposHost tiempos_host_;
  TiemposLocales tiempos_locales_;
  const char* seccion_ = "KORDLV";

  Sesion pendiente_;  // between make_svc_handler and activate_svc_handler (reactor thread)
  std::mutex sesiones_mtx_;
  std::vector<Sesion> sesiones_;  // guarded by sesiones_mtx_
};

#endif  // KOR_LOCAL_CLIENT_ACCEPT_H
