// AceptadorLocal.h -- what the listeners of both connection kinds share: each
// accepts the local clients of its connection, admits those whose address
// CLIENTES_PERMITIDOS allows (and, on the Fix kind, up to MAX_CLIENTES_FIX at
// once), and for each makes the pair that serves it (a per-client host
// writer and a local writer), starts them, counts the client, and deletes the
// pair once all four of the session's threads have ended.
#ifndef KOR_ACCEPT_ACEPTADORLOCAL_H
#define KOR_ACCEPT_ACEPTADORLOCAL_H

#include <atomic>
#include <mutex>
#include <vector>

#include <ace/Acceptor.h>
#include <ace/INET_Addr.h>

#include "control/Trazas.h"
#include "control/st_wrk.h"
#include "host/TiemposHost.h"
#include "accept/ClientesPermitidos.h"
#include "local/EscritorLocal.h"
#include "local/tiempos.h"
#include "platform/escucha.h"
#include "records/interface_Client_Accept.h"
#include "records/interface_escucha.h"
#include "records/interface_msg_queue.h"
#include "support/avisos_limitados.h"

class WriterHost;

// The listening socket's address is the listener's own (platform/escucha.h).
using AceptadorAce = ACE_Acceptor<EscritorLocal, plataforma::SocketEscucha>;

// ACE's own way of making a handler (a default-constructed one) is never
// used: the acceptors make each handler with its links. Declared here so the
// template does not need a handler without them.
template <>
int AceptadorAce::make_svc_handler(EscritorLocal*& sh);

class AceptadorLocal : public AceptadorAce,
                       public interface_msg_queue,
                       public interface_Client_Accept,
                       public interface_escucha,
                       public Trazas {
 public:
  ~AceptadorLocal() override;
  AceptadorLocal(const AceptadorLocal&) = delete;
  AceptadorLocal& operator=(const AceptadorLocal&) = delete;

  // The listening address (IPSOURCE_1 and PORTSOURCE_n), the admitted
  // client addresses (CLIENTES_PERMITIDOS) and, on the Fix kind, the cap on
  // its clients (MAX_CLIENTES_FIX). 0, or -1 (logged at level 0) when the
  // address names none or the list of addresses is malformed.
  int iniciar() override;
  // Opens the listening socket (waiting up to 10 s for an earlier one to be
  // released) and registers it for accept events; 0 or -1. Nothing is
  // opened once the agent is stopping.
  int open();
  // Closes the listening socket (ending a pause of its accepts); 0 or -1.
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
  void terminar_sesiones() override;

  // The acceptor has no queue of its own.
  Cola* obtener_cola() override { return nullptr; }

  // The port the listener is bound to (the one chosen by the system when
  // PORTSOURCE_n is missing); 0 while closed.
  int puerto_escucha();
  // Sessions not yet deleted.
  size_t sesiones();

 protected:
  // The listener of connection `indice`, whose accept events `reactor` (the
  // control task's) dispatches. `tipo` is the kind's class name, which
  // begins its lines; `fix` selects the Fix kind's texts and its way of
  // counting a client off. `rol` is the role code the local writers get;
  // `es_mcas` goes to every writer made. The waits go to the tasks made.
  AceptadorLocal(const char* tipo, bool fix, int indice, int rol, ACE_Reactor* reactor, short es_mcas,
                 st_wrk& estado, const TiemposHost& tiempos_host, const TiemposLocales& tiempos_locales);

  // The pair of one client, linked by the caller. Throw std::bad_alloc.
  virtual WriterHost* nuevo_writer() = 0;
  virtual EscritorLocal* nuevo_local(WriterHost* writer) = 0;

  // Closes the listener and ends every session: what each kind's destructor
  // does while its factories still stand.
  void cerrar_todo();

  // A client is pending (the reactor's thread): it is accepted first, so
  // that its address and the Fix kind's cap are checked before any task is
  // made for it or any byte of it read; a client refused is closed at once.
  // Then its pair is made (make_svc_handler) and started
  // (activate_svc_handler). One client per readiness. When the process has
  // no descriptor left for it, the client stays pending and the listener's
  // accepts are suspended for a second (a reactor timer), then resumed.
  int handle_input(ACE_HANDLE) override;
  // The end of a pause of the accepts.
  int handle_timeout(const ACE_Time_Value&, const void*) override;

  int make_svc_handler(EscritorLocal*& sh) override;
  int activate_svc_handler(EscritorLocal* sh) override;

  const char* seccion_ = "KORDLV";
  int rol_;
  int indice_;
  short es_mcas_;
  ACE_Reactor* reactor_control_;
  TiemposHost tiempos_host_;
  TiemposLocales tiempos_locales_;

 private:
  // One client's pair; the acceptor owns both.
  struct Sesion {
    WriterHost* writer = nullptr;
    EscritorLocal* local = nullptr;
  };

  int aceptar(ACE_SOCK_Stream& cliente, ACE_INET_Addr& par);
  bool admitir(const ACE_INET_Addr& par);
  void pausar_aceptar();
  void descartar_pendiente();
  static void borrar(const Sesion& sesion);
  std::string texto_direccion() const;
  int handle_escucha();

  const char* tipo_;
  bool fix_;
  std::mutex cuenta_mtx_;
  int conexiones_ = 0;  // guarded by cuenta_mtx_
  ACE_INET_Addr direccion_;
  std::atomic<bool> escucha_cerrada_{true};
  std::mutex escucha_mtx_;  // one open or close at a time
  std::atomic<int> host_alcanzado_{1};

  // Set by iniciar before the listener first opens; read by the reactor's
  // thread.
  ClientesPermitidos permitidos_;
  int max_clientes_ = 0;  // the Fix kind's cap; 0: none
  // The reactor thread's: refusals and failed accepts are logged at most
  // once a second, with their count.
  AvisoPorClave aviso_no_permitido_;
  AvisoLimitado aviso_limite_;
  AvisoLimitado aviso_agotado_;
  AvisoLimitado aviso_aceptar_;
  // A pause's timer is pending: set by the reactor's thread, cleared by the
  // timer or by close().
  std::atomic<bool> pausado_{false};

  Sesion pendiente_;  // between make_svc_handler and activate_svc_handler (reactor thread)
  std::mutex sesiones_mtx_;
  std::vector<Sesion> sesiones_;  // guarded by sesiones_mtx_
};

#endif  // KOR_ACCEPT_ACEPTADORLOCAL_H
