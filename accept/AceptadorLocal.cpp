// AceptadorLocal.cpp -- accepting the local clients of a connection and
// owning the pair of tasks that serves each of them.
#include "accept/AceptadorLocal.h"

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

#include <ace/OS_NS_sys_socket.h>
#include <ace/OS_NS_sys_time.h>

#include "control/Parametros.h"
#include "host/WriterHost.h"
#include "libnub-1.0/Com_TCP.h"
#include "platform/errores.h"
#include "platform/sockets.h"
#include "records/Metricas.h"
#include "records/roles.h"
#include "support/esperas.h"
#include "support/utilidades.h"

namespace {

const int kEsperasEscucha = 10;
const int kPlazoColgar = 3;  // seconds a HANGUP to a local writer waits for room
// How long the accepts pause when the process has no descriptor left for a
// new client: long enough not to spin on the client left pending, short
// enough to serve it soon after a descriptor is freed.
const ACE_Time_Value kPausaAceptar(1);

}  // namespace

template <>
int AceptadorAce::make_svc_handler(EscritorLocal*& sh) {
  sh = nullptr;
  return -1;
}

AceptadorLocal::AceptadorLocal(const char* tipo, bool fix, int indice, int rol, ACE_Reactor* reactor,
                               short es_mcas, st_wrk& estado, const TiemposHost& tiempos_host,
                               const TiemposLocales& tiempos_locales)
    : AceptadorAce(nullptr, 0),
      Trazas(estado),
      rol_(rol),
      indice_(indice),
      es_mcas_(es_mcas),
      reactor_control_(reactor),
      tiempos_host_(tiempos_host),
      tiempos_locales_(tiempos_locales),
      tipo_(tipo),
      fix_(fix) {}

// The derived acceptor's destructor ends the sessions: they are made by its
// factories, and their deletion must not outlive them.
AceptadorLocal::~AceptadorLocal() = default;

void AceptadorLocal::cerrar_todo() {
  close();
  terminar_sesiones();
}

int AceptadorLocal::iniciar() {
  trazar(10, "%s::iniciar()\n", tipo_);
  trazar(15, "%s::iniciar()=>rol_=%c indice_=%d\n", tipo_, letra_rol(rol_), indice_);
  char clave_puerto[32];
  std::snprintf(clave_puerto, sizeof clave_puerto, "PORTSOURCE_%d", indice_);
  // Every connection listens on the one address of IPSOURCE_1.
  trazar(15, "%s::iniciar()=>buscando=%s\n", tipo_, clave_puerto);
  const std::string puerto = estado_.cfg.get(seccion_, clave_puerto);
  const std::string host = estado_.cfg.get(seccion_, "IPSOURCE_1");
  // An address that does not resolve would leave the listener on every
  // address of the machine: the listener is not started.
  if (direccion_.set(puerto.c_str(), host.c_str(), "tcp") == -1) {
    trazar(0, "%s::iniciar()=>ERROR direccion de escucha invalida IPSOURCE_1=[%s] %s=[%s]\n", tipo_,
           host.c_str(), clave_puerto, puerto.c_str());
    return -1;
  }
  // A list that cannot be read must not admit more than it says: the agent
  // does not start.
  std::string mala;
  if (!permitidos_.leer(estado_.cfg.get(seccion_, "CLIENTES_PERMITIDOS"), &mala)) {
    trazar(0, "%s::iniciar()=>ERROR CLIENTES_PERMITIDOS mal formado, entrada [%s]\n", tipo_, mala.c_str());
    return -1;
  }
  if (fix_) {
    max_clientes_ = estado_.cfg.get_int(seccion_, "MAX_CLIENTES_FIX");
    if (max_clientes_ < 1) max_clientes_ = Parametros::kMaxClientesFix;
  }
  trazar(10, "%s::iniciar()=>DIR=[%s:%d]\n", tipo_, texto_direccion().c_str(), direccion_.get_port_number());
  reactor(reactor_control_);
  trazar(10, "%s::iniciar()=>FIN OK\n", tipo_);
  return 0;
}

std::string AceptadorLocal::texto_direccion() const {
  char texto[64] = {};
  direccion_.get_host_addr(texto, sizeof texto);
  return texto;
}

int AceptadorLocal::handle_escucha() { return plataforma::numero_handle(get_handle()); }

int AceptadorLocal::open() {
  trazar(15, "%s::open\n", tipo_);
  if (estado_.stop) {
    trazar(0, "%s::open detener\n", tipo_);
    return 0;
  }
  trazar(15, "%s::open antes while\n", tipo_);
  std::unique_lock<std::mutex> guard(escucha_mtx_);
  for (int espera = 0; espera < kEsperasEscucha && get_handle() != ACE_INVALID_HANDLE; ++espera) {
    trazar(1, "%s::open esperando se libere escucha... H=%d (%s:%d)\n", tipo_, handle_escucha(),
           texto_direccion().c_str(), direccion_.get_port_number());
    guard.unlock();
    const bool sigue = dormir(ACE_Time_Value(1), [this] { return estado_.stop.load(); });
    guard.lock();
    if (!sigue) return 0;
  }
  trazar(15, "%s::open valido handle\n", tipo_);
  // A socket never released would be lost under the new one, and registered
  // twice.
  if (get_handle() != ACE_INVALID_HANDLE)
    handle_close(ACE_INVALID_HANDLE, ACE_Event_Handler::ALL_EVENTS_MASK);
  reactor(reactor_control_);
  if (AceptadorAce::open(direccion_, reactor_control_, 0, 0, 1) == -1) {
    const int error = errno;
    trazar(0, "%s::open=>ERROR en ::open %s\n", tipo_, texto_errno_s().c_str());
    const char* causa = plataforma::es_direccion_ajena(error)
                            ? ": la direccion no es de esta maquina (revise IPSOURCE_1)"
                        : plataforma::es_direccion_en_uso(error) ? ": el puerto esta en uso (otro programa u otro agente)"
                                                                 : "";
    trazar(0, "ERROR: conexion %d no puede escuchar en IPSOURCE_1=%s PORTSOURCE_%d=%d (ERRNO=%d)%s\n", indice_,
           texto_direccion().c_str(), indice_, direccion_.get_port_number(), error, causa);
    errno = error;
    return -1;
  }
  // ACE listens with a backlog of its own; the listener's is the system's
  // largest.
  ACE_OS::listen(get_handle(), SOMAXCONN);
  escucha_cerrada_ = false;
  if (MetricasConexion* metricas = Metricas::global().buscar(indice_)) metricas->set_escucha_abierta(true);
  trazar(15, "%s::open H=%d (%s:%d)\n", tipo_, handle_escucha(), texto_direccion().c_str(),
         direccion_.get_port_number());
  return 0;
}

int AceptadorLocal::close() {
  std::lock_guard<std::mutex> guard(escucha_mtx_);
  trazar(15, "%s::close H=%d (%s:%d)\n", tipo_, handle_escucha(), texto_direccion().c_str(),
         direccion_.get_port_number());
  escucha_cerrada_ = true;
  if (MetricasConexion* metricas = Metricas::global().buscar(indice_)) metricas->set_escucha_abierta(false);
  // A pause's timer must not outlive the listener it would resume (nor the
  // acceptor, which closes before it is destroyed). Only a pause takes the
  // reactor's token here; the start-up writers close often.
  if (pausado_.exchange(false)) reactor_control_->cancel_timer(this);
  if (get_handle() == ACE_INVALID_HANDLE) {
    if (!fix_) {
      trazar(15, "%s::close handle invalido H=%d (%s:%d)\n", tipo_, handle_escucha(),
             texto_direccion().c_str(), direccion_.get_port_number());
    }
    return 0;
  }
  if (handle_close(ACE_INVALID_HANDLE, ACE_Event_Handler::ALL_EVENTS_MASK) == -1) {
    trazar(0, "%s::close()=> ERROR %s\n", tipo_, texto_errno_s().c_str());
    return -1;
  }
  if (!fix_) {
    trazar(15, "%s::close return 0 H=%d (%s:%d)\n", tipo_, handle_escucha(), texto_direccion().c_str(),
           direccion_.get_port_number());
  }
  return 0;
}

int AceptadorLocal::puerto_escucha() {
  std::lock_guard<std::mutex> guard(escucha_mtx_);
  if (get_handle() == ACE_INVALID_HANDLE) return 0;
  ACE_INET_Addr local;
  if (acceptor().get_local_addr(local) == -1) return 0;
  return local.get_port_number();
}

int AceptadorLocal::conectados() {
  std::lock_guard<std::mutex> guard(cuenta_mtx_);
  return conexiones_;
}

size_t AceptadorLocal::sesiones() {
  std::lock_guard<std::mutex> guard(sesiones_mtx_);
  return sesiones_.size();
}

int AceptadorLocal::handle_input(ACE_HANDLE) {
  ACE_SOCK_Stream cliente;
  ACE_INET_Addr par;
  if (aceptar(cliente, par) == -1) return 0;
  if (!admitir(par)) {
    cliente.close();
    return 0;
  }
  EscritorLocal* sh = nullptr;
  if (make_svc_handler(sh) == -1) {
    cliente.close();
    return 0;
  }
  sh->peer().set_handle(cliente.get_handle());
  activate_svc_handler(sh);
  return 0;
}

// The listening socket does not block: a readiness that another accept
// took first, or a signal, is no failure.
int AceptadorLocal::aceptar(ACE_SOCK_Stream& cliente, ACE_INET_Addr& par) {
  // A reactor that gives sockets event associations (Windows) passes the
  // listener's on to the accepted socket; it is reset.
  if (acceptor().accept(cliente, &par, nullptr, true, reactor_control_->uses_event_associations()) == 0)
    return 0;
  const int error = errno;
  const std::string razon = texto_errno_s();
  if (plataforma::es_bloqueo(error) || plataforma::es_interrupcion(error)) return -1;
  int cuantos = 0;
  if (plataforma::es_recurso_agotado(error)) {
    if (aviso_agotado_.contar(ahora_monotono(), &cuantos)) {
      trazar(0, "%s::aceptar()=>ERROR sin descriptores (%d), escucha en pausa %d s %s\n", tipo_, cuantos,
             static_cast<int>(kPausaAceptar.sec()), razon.c_str());
    }
    pausar_aceptar();
    return -1;
  }
  if (aviso_aceptar_.contar(ahora_monotono(), &cuantos)) {
    trazar(0, "%s::aceptar()=>ERROR (%d) %s\n", tipo_, cuantos, razon.c_str());
  }
  return -1;
}

// The client left pending would make the listener readable again at once:
// its accepts wait for the timer instead.
void AceptadorLocal::pausar_aceptar() {
  if (reactor_control_->suspend_handler(this) == -1) return;
  if (reactor_control_->schedule_timer(this, nullptr, kPausaAceptar) == -1) {
    reactor_control_->resume_handler(this);
    return;
  }
  pausado_ = true;
}

int AceptadorLocal::handle_timeout(const ACE_Time_Value&, const void*) {
  pausado_ = false;
  reactor_control_->resume_handler(this);
  return 0;
}

bool AceptadorLocal::admitir(const ACE_INET_Addr& par) {
  if (!permitidos_.permite(par)) {
    char texto[64] = {};
    par.get_host_addr(texto, sizeof texto);
    if (aviso_no_permitido_.toca(texto, ahora_monotono()))
      trazar(0, "%s::cliente no permitido %s\n", tipo_, texto);
    return false;
  }
  if (max_clientes_ > 0) {
    recoger();
    if (sesiones() >= static_cast<size_t>(max_clientes_)) {
      int cuantos = 0;
      if (aviso_limite_.contar(ahora_monotono(), &cuantos)) {
        trazar(0, "%s::clientes rechazados por limite (%d) MAX_CLIENTES_FIX=%d\n", tipo_, cuantos,
               max_clientes_);
      }
      return false;
    }
  }
  return true;
}

// A client has been accepted and admitted: its pair of tasks, linked, not
// yet started. The host writer starts only once the local writer is open.
int AceptadorLocal::make_svc_handler(EscritorLocal*& sh) {
  if (fix_) {
    trazar(10, "Client_AcceptFix::make_svc_handler()=>instanciando WriterHost\n");
  } else {
    trazar(10, "Client_Accept::make_svc_handler()=>instanciando WriterHost\n");
  }
  recoger();
  Sesion sesion;
  try {
    sesion.writer = nuevo_writer();
  } catch (const std::bad_alloc& e) {
    if (fix_) {
      trazar(0, "Client_AcceptFix::make_svc_handler() badalloc Error new WriterHostFix %s\n", e.what());
    } else {
      trazar(0, "Client_Accept::make_svc_handler() badalloc Error new WriterHost %s\n", e.what());
    }
    return -1;
  }
  try {
    sesion.local = nuevo_local(sesion.writer);
  } catch (const std::bad_alloc& e) {
    if (fix_) {
      trazar(0, "Client_AcceptFix::make_svc_handler() badalloc Error new LocalWriterFix %s\n", e.what());
    } else {
      trazar(0, "Client_Accept::make_svc_handler() badalloc Error new LocalWriter %s\n", e.what());
    }
    delete sesion.writer;
    return -1;
  }
  sesion.writer->set_lw(sesion.local);
  sesion.writer->set_acceptor_2(this);
  sesion.writer->asignar_id(0);
  if (!fix_) {
    ACE_INET_Addr local;
    sesion.local->peer().get_local_addr(local);
    trazar(15, "%s::addr y localaddr %d,%d \n", tipo_, direccion_.get_port_number(), local.get_port_number());
  }
  {
    std::lock_guard<std::mutex> guard(cuenta_mtx_);
    ++conexiones_;
    if (fix_) {
      trazar(0, "CLient_AcceptorFix::nueva conexion()=> incrementa CA %d \n", conexiones_);
    } else {
      trazar(0, "CLient_Acceptor::nueva conexion()=> incrementa CA %d \n", conexiones_);
    }
  }
  pendiente_ = sesion;
  sh = sesion.local;
  return 0;
}

// The client is accepted: the host writer is told, the local writer opened
// (which starts the local reader), then the host writer started.
int AceptadorLocal::activate_svc_handler(EscritorLocal* sh) {
  trazar(15, "%s::activate_svc_handler H=%d ROL=%c(%s:%d)\n", tipo_,
         plataforma::numero_handle(sh->get_handle()), letra_rol(rol_), texto_direccion().c_str(),
         direccion_.get_port_number());
  if (pendiente_.writer->informar_conectado(rol_) == -1 || sh->peer().disable(ACE_NONBLOCK) == -1 ||
      sh->open(this) == -1) {
    descartar_pendiente();
    return -1;
  }
  const Sesion sesion = pendiente_;
  pendiente_ = Sesion();
  if (sesion.writer->iniciar() == -1) {
    // Only this client's session ends: the others, and the agent, go on.
    trazar(0, "ERROR: problemas iniciando New-host-writer\n");
    // The client is hung up; the pair is reaped once the local writer ends.
    try {
      MbPtr mb = crear_estado(HANGUP);
      if (encolar(*sesion.local->obtener_cola(), mb, LimiteCola::plazo, kPlazoColgar) == -1)
        sesion.local->obtener_cola()->deactivate();
    } catch (const std::bad_alloc&) {
      sesion.local->obtener_cola()->deactivate();
    }
    std::lock_guard<std::mutex> cuenta(cuenta_mtx_);
    if (conexiones_ > 0) --conexiones_;
  }
  std::lock_guard<std::mutex> guard(sesiones_mtx_);
  sesiones_.push_back(sesion);
  return 0;
}

// A connection that did not become a session: its pair never ran a thread
// of its own (a local writer whose open failed has no thread), and its
// count is taken back.
void AceptadorLocal::descartar_pendiente() {
  borrar(pendiente_);
  pendiente_ = Sesion();
  std::lock_guard<std::mutex> guard(cuenta_mtx_);
  if (conexiones_ > 0) --conexiones_;
}

void AceptadorLocal::desconectar(interface_Writers* writer) {
  {
    std::lock_guard<std::mutex> guard(cuenta_mtx_);
    trazar(0, "CLient_Acceptor::desconectar()=> descuenta CA %d \n", conexiones_);
    if (conexiones_ > 0) --conexiones_;
  }
  avisar_dormidos();  // the start-up writer reopens the listener at once
  // A Fix-kind connection only counts its client off: its sessions go on
  // through the night, and the window never ends the agent.
  if (fix_) return;
  WriterHost* const actual = static_cast<WriterHost*>(writer);
  if (actual != nullptr) actual->close();
  if (estado_.fuerahorario) {
    trazar(0, "Client_Acceptor::desconectar...fuera de horario. Se reinicia\n");
    estado_.pedir_fin(-1);
  }
}

// A session is deleted once the threads of both its tasks have ended (each
// has joined its reader before ending); joining here is then immediate.
void AceptadorLocal::recoger() {
  std::vector<Sesion> terminadas;
  {
    std::lock_guard<std::mutex> guard(sesiones_mtx_);
    for (auto it = sesiones_.begin(); it != sesiones_.end();) {
      if (it->writer->thr_count() == 0 && it->local->thr_count() == 0) {
        terminadas.push_back(*it);
        it = sesiones_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const Sesion& sesion : terminadas) {
    trazar(15, "%s::close delete wri H=%d (%s:%d)\n", tipo_, handle_escucha(), texto_direccion().c_str(),
           direccion_.get_port_number());
    borrar(sesion);
  }
}

void AceptadorLocal::terminar_sesiones() {
  std::vector<Sesion> todas;
  {
    std::lock_guard<std::mutex> guard(sesiones_mtx_);
    todas = sesiones_;
  }
  for (const Sesion& sesion : todas) {
    // The writer's end hangs its client up; one that never ran cannot.
    if (sesion.writer->thr_count() > 0) {
      sesion.writer->detener();
    } else {
      sesion.local->obtener_cola()->deactivate();
    }
  }
  for (const Sesion& sesion : todas) sesion.local->wait();
  recoger();
}

void AceptadorLocal::borrar(const Sesion& sesion) {
  if (sesion.local != nullptr) {
    sesion.local->wait();
#pragma GCC diagnostic push
    // ACE_Svc_Handler's own operator new and delete are a matched pair
    // (new char[] / delete[]); GCC cannot see that once they are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
    delete sesion.local;
#pragma GCC diagnostic pop
  }
  if (sesion.writer != nullptr) {
    sesion.writer->wait();
    delete sesion.writer;
  }
}
