// Service_.cpp -- the control task and the service actions.
#include "service/Service_.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include <ace/Log_Msg.h>
#include <ace/OS_NS_Thread.h>
#include <ace/OS_NS_errno.h>
#include <ace/Singleton.h>
#include <ace/Thread_Mutex.h>

#include "control/Parametros.h"
#include "control/Revision.h"
#include "host/VigiaHost.h"
#include "host/VigiaHostFix.h"
#include "libnub-1.0/Com_TCP.h"
#include "accept/Client_Accept.h"
#include "accept/Client_AcceptFix.h"
#include "records/Metricas.h"
#include "records/roles.h"
#include "service/entrada.h"
#include "support/esperas.h"
#include "support/horario.h"
#include "support/st_share_memory_server.h"
#include "support/utilidades.h"

Service_* Service_::instance() { return ACE_Singleton<Service_, ACE_Thread_Mutex>::instance(); }

namespace {

const int kTipoEstandar = 0;
const int kTipoFix = 1;

}  // namespace

Service_::Service_(st_wrk& estado) : Trazas(estado), hora_([] { return segundos_del_dia(); }) {}

void Service_::nombrar(const std::string& nombre) { gestor_.nombrar(nombre, nombre); }
void Service_::ubicar(const std::string& programa) { gestor_.ubicar(programa); }

void Service_::set_tiempos(const TiemposHost& host, const TiemposLocales& locales) {
  tiempos_host_ = host;
  tiempos_locales_ = locales;
}

int Service_::svc() {
  std::fprintf(stderr, "::svc\n");
  ACE_Reactor* const reactor = ACE_Reactor::instance();
  reactor_.store(reactor);
  latido_.empezar();
  Metricas::global().set_version(version_de(estado_.verinfo()));
  // `stop` is not cleared here: a stop request may already have come (the
  // stop handlers exist before this runs), and it must be honoured.
  estado_.set_parametros("");
  estado_.cfg.open();
  preparar_parametros();
  iniciar_vista();
  // This thread runs the reactor: under the service manager it is not the
  // one that made it, and in console mode it already owns it.
  gestor_.informar(plataforma::EstadoServicio::corriendo);
  reactor->owner(ACE_Thread::self());
  estado_.actualizar_reloj();
  trazar(0, "Iniciando:%s\n", estado_.seccion.c_str());
  esperar_ventana();
  // Whoever must end the agent (the trading window closing) wakes the event
  // loop; the counter follows every session from now on.
  estado_.set_despertar([reactor] { reactor->notify(); });
  contador_.reset(new NUBKOR::st_share_memory_server(variable_entorno_s("KORROOTDIR", "/tmp"), estado_));
  NUBKOR::st_share_memory_server* const contador = contador_.get();
  estado_.set_contador_sesiones([contador](bool alta) {
    contador->sesion(alta);
    Metricas::global().contar_sesion(alta);
  });
  if (!estado_.stop) {
    latido_.cambiar_estado(EstadoAgente::conectando);
    crear_conexiones(reactor);
    iniciar_conexiones();
  }
  if (latido_.programar(reactor) == -1)
    trazar(0, "ERROR: sin latido periodico del control %s\n", texto_errno_s().c_str());
  if (!estado_.stop) latido_.cambiar_estado(EstadoAgente::en_servicio);
  bucle_eventos(reactor);
  apagar(reactor);
  return estado_.codigo_salida();
}

// Outside the trading window the agent waits for its next start, looking at
// the clock (and at stop) at every tick (a second, or less for the service
// manager's watchdog), so a stop request is acted on at once and the wait
// ends at the start, seconds included. A window whose start is its end
// would never let the agent work: it is refused, and the agent ends as a
// connection that cannot start does.
void Service_::esperar_ventana() {
  const char* const seccion = estado_.seccion.c_str();
  const Horario horario = Horario::leer(estado_.cfg, seccion);
  trazar(10, "Horario - desde-hasta [%d-%d]...", horario.desde(), horario.hasta());
  if (horario.vacio()) {
    trazar(0, "ERROR: horario sin duracion, STARTTIME=%s y ENDTIME=%s son la misma hora\n",
           estado_.cfg.get(seccion, "STARTTIME").c_str(), estado_.cfg.get(seccion, "ENDTIME").c_str());
    estado_.pedir_fin(kFalloArranque);
    return;
  }
  latido_.set_horario(horario, hora_);
  latido_.latir();
  if (horario.abierto(hora_())) return;
  trazar(10, "Fuera del horario a dormir %d segundos\n", static_cast<int>(horario.hasta_apertura(hora_())));
  trazar(0, "waiting for the trading window until %s\n", texto_de_hora(horario.desde()).c_str());
  latido_.cambiar_estado(EstadoAgente::esperando_ventana);
  while (!horario.abierto(hora_()) && pausa(latido_.intervalo())) latido_.latir();
  estado_.fuerahorario = false;
}

// One listener and one start-up writer per configured connection whose
// kind is 0 (standard) or 1 (Fix) and whose internal role begins with G.
void Service_::crear_conexiones(ACE_Reactor* reactor) {
  const char* const seccion = estado_.seccion.c_str();
  const int conexiones = estado_.cfg.get_int(seccion, "CONEXIONES");
  for (int n = 1; n <= conexiones; ++n) {
    const std::string sufijo = std::to_string(n);
    const std::string es_mcas_clave = "ROL_" + sufijo;
    const short es_mcas = estado_.cfg.get(seccion, es_mcas_clave.c_str()) == "MCAS" ? 1 : 0;
    const std::string clave_rol = "ROLINTERNO_" + sufijo;
    const std::string clave_tipo = "TYPESOURCE_" + sufijo;
    const std::string rol = estado_.cfg.get(seccion, clave_rol.c_str());
    const std::string tipo = estado_.cfg.get(seccion, clave_tipo.c_str());
    trazar(0, "rolinicio, tiporol %s,%s, %s, %d\n", clave_rol.c_str(), clave_tipo.c_str(), tipo.c_str(),
           rol.empty() ? 0 : static_cast<int>(rol[0]));
    const int clase = std::atoi(tipo.c_str());
    trazar(0, "valor tiporol y rol %d, %s \n", clase, rol.c_str());
    if ((clase != kTipoEstandar && clase != kTipoFix) || rol.empty() || rol[0] != 'G') continue;
    // With the live view on, the connection's counters exist before any of
    // its tasks, which find them by its number; off, nothing is counted.
    if (estado_.cfg.get_int(seccion, "STATUS_PORT") > 0) {
      // Its role: ROL_n, or the agent's ROL where ROL_n is not set (a key
      // not set reads "0").
      std::string rol_n = estado_.cfg.get(seccion, es_mcas_clave.c_str());
      if (rol_n.empty() || rol_n == "0") rol_n = estado_.cfg.get(seccion, "ROL");
      Metricas::global().registrar(n, estado_.cfg.get_int(seccion, ("PORTSOURCE_" + sufijo).c_str()),
                                   clase == kTipoFix ? "fix" : "standard", rol_n.empty() ? "-" : rol_n);
    }
    Conexion conexion = crear_conexion(n, clase, es_mcas, reactor);
    if (!conexion.escucha || !conexion.writer) continue;
    escuchas_.push_back(std::move(conexion.escucha));
    writers_.push_back(std::move(conexion.writer));
  }
}

Service_::Conexion Service_::crear_conexion(int n, int clase, short es_mcas, ACE_Reactor* reactor) {
  std::unique_ptr<AceptadorLocal> escucha;
  std::unique_ptr<VigiaHost> writer;
  if (clase == kTipoFix) {
    escucha.reset(new Client_AcceptFix(n, kRolGateway, reactor, es_mcas, estado_, tiempos_host_, tiempos_locales_));
    writer.reset(new VigiaHostFix(new NUB::Com_TCP(NUB::Com::CLIENTE), n, estado_, tiempos_host_));
  } else {
    escucha.reset(new Client_Accept(n, kRolGateway, reactor, es_mcas, estado_, tiempos_host_, tiempos_locales_));
    writer.reset(new VigiaHost(new NUB::Com_TCP(NUB::Com::CLIENTE), n, estado_, tiempos_host_));
  }
  writer->set_acceptor_1(escucha.get());
  Conexion conexion;
  conexion.escucha = std::move(escucha);
  conexion.writer = std::move(writer);
  return conexion;
}

// The listeners first, then the writers that open them; a failure stops the
// agent before its event loop, with the result of a failed start.
void Service_::iniciar_conexiones() {
  for (size_t k = 0; k < escuchas_.size(); ++k) {
    trazar(10, "iniciando acceptor %d ...\n", static_cast<int>(k));
    if (escuchas_[k]->iniciar() == -1) {
      trazar(0, "ERROR: problemas iniciando escuchas\n");
      estado_.pedir_fin(kFalloArranque);
      break;
    }
  }
  trazar(10, "iniciando writer size %d ...\n", static_cast<int>(writers_.size()));
  for (size_t k = 0; k < writers_.size() && !estado_.stop; ++k) {
    trazar(10, "iniciando writer %d ...\n", static_cast<int>(k));
    if (writers_[k]->iniciar() == -1) {
      trazar(0, "ERROR: problemas iniciando to-host-writer\n");
      estado_.pedir_fin(kFalloArranque);
      break;
    }
  }
  trazar(10, " ... OK\n");
}

// A wake-up for the periodic tick alone is no news of the loop: its lines
// would fill the log every second.
void Service_::bucle_eventos(ACE_Reactor* reactor) {
  bool trazar_vuelta = true;
  while (!estado_.stop) {
    if (trazar_vuelta) trazar(10, "RControl::handle_events...[stop=%d]\n", estado_.stop ? 1 : 0);
    const uint64_t disparos = latido_.disparos();
    const int atendidos = reactor->handle_events();
    if (atendidos == -1 && errno != EINTR) {
      // A reactor that cannot wait must not make the loop spin.
      trazar(0, "RControl::handle_events ERROR %s\n", texto_errno_s().c_str());
      pausa(ACE_Time_Value(0, 100000));
    }
    trazar_vuelta = atendidos <= 0 || static_cast<uint64_t>(atendidos) != latido_.disparos() - disparos;
    if (trazar_vuelta) trazar(10, "\tRControl::handle_events...[stop=%d]\n", estado_.stop ? 1 : 0);
  }
}

// The ordered end: the start-up writers stop (none reopens a listener), the
// listeners close, every client session ends (its four tasks joined), and
// only then do writers and listeners go; no task outlives the agent state
// and its log.
void Service_::apagar(ACE_Reactor* reactor) {
  latido_.quitar();
  latido_.cambiar_estado(EstadoAgente::deteniendo);
  latido_.vigilar_parada();
  {
    std::lock_guard<std::mutex> guard(notificar_mtx_);
    estado_.stop = true;
    reactor_.store(nullptr);
  }
  // The loop may have seen `stop` (set by a stop request, or by any other
  // event the reactor woke for) before the request sent its notification:
  // once the lock above is taken every request has sent it, and none sends
  // one any more, so what is pending is dispatched now, without waiting, and
  // the request's lines are never lost.
  ACE_Time_Value ya = ACE_Time_Value::zero;
  reactor->handle_events(ya);
  avisar_dormidos();
  trazar(1, "Esperando Threads...\n");
  wait();
  trazar(1, "Deteniendo to-host queue (%d)...\n", static_cast<int>(writers_.size()));
  for (auto& writer : writers_) writer->detener();
  trazar(1, "Deteniendo Escuchas ...\n");
  for (auto& escucha : escuchas_) escucha->close();
  for (auto& escucha : escuchas_) escucha->terminar_sesiones();
  writers_.clear();
  trazar(1, "Eliminando Escuchas ...\n");
  escuchas_.clear();
  reactor->purge_pending_notifications(this);
  estado_.set_despertar(nullptr);
  estado_.set_contador_sesiones(nullptr);
  if (contador_) contador_->eliminar();
  contador_.reset();
  trazar(1, "Shutting down\n");
  if (vista_) vista_->detener();
  vista_.reset();
  latido_.terminar_parada();
}

bool Service_::pausa(const ACE_Time_Value& espera) {
  return dormir(espera, [this] { return estado_.stop.load(); });
}

// The secrets are settled between the defaults and the listing, before any
// task could derive a key or run a cipher; the listing never shows them.
// The listing shows the values in force: the log's own for the settings
// it read before the defaults were written. What the configuration says
// that the agent would otherwise get wrong without a word follows it.
void Service_::preparar_parametros() {
  Revision revision(estado_.cfg, estado_.seccion);
  revision.revisar_archivo();
  Parametros parametros(estado_.cfg, estado_.seccion);
  parametros.escribir_defectos();
  estado_.set_prefijo_clave(parametros.aplicar_secretos(estado_.log));
  if (NUB::nubLog* const log = estado_.log) {
    parametros.fijar_en_vigor("DEBUG", std::to_string(log->nivel()));
    parametros.fijar_en_vigor("VLOG", std::to_string(log->historico()));
    parametros.fijar_en_vigor("LOGBUF", std::to_string(log->modo()));
  }
  estado_.set_parametros(parametros.listado(estado_.verinfo()));
  trazar(0, "%s", estado_.parametros().c_str());
  revision.revisar_ajustes();
  for (const Hallazgo& h : revision.hallazgos()) trazar(0, "AVISO: %s\n", h.texto.c_str());
}

// The live view serves from here on, the window wait included. A port that
// cannot be listened on costs the agent its view only.
void Service_::iniciar_vista() {
  const char* const seccion = estado_.seccion.c_str();
  int puerto = 0;
  if (!Revision::puerto_vista(estado_.cfg.get(seccion, "STATUS_PORT"), &puerto) || puerto == 0) return;
  Metricas& metricas = Metricas::global();
  if (metricas.version().empty()) {
    // verinfo: program;date;version;computer
    const std::vector<std::string> partes = dividir(estado_.verinfo(), ';');
    if (partes.size() > 2) metricas.set_version(partes[2]);
  }
  const std::string direccion = estado_.cfg.get(seccion, "STATUS_ADDRESS");
  vista_.reset(new vista::ServidorEstado(metricas));
  std::string error;
  if (vista_->iniciar(direccion, puerto, &error) != 0) {
    trazar(0, "ERROR: vista en vivo no disponible, no se puede escuchar en %s:%d %s\n", direccion.c_str(), puerto,
           error.c_str());
    vista_.reset();
    return;
  }
  trazar(0, "vista en vivo en http://%s:%d/ (/metrics /status /status.json /healthz /readyz)\n", direccion.c_str(),
         vista_->puerto());
}

int Service_::handle_exception(ACE_HANDLE) {
  trazar(1, "ERROR: exception -> deteniendo el servicio\n");
  estado_.stop = true;
  avisar_dormidos();
  return 0;
}

void Service_::handle_control(int control) {
  if (control != plataforma::kControlDetener && control != plataforma::kControlApagar) return;
  // A request and the shutdown's end of notifications are one after the
  // other, never at once: a request that comes once the shutdown has begun
  // finds no reactor to notify.
  std::lock_guard<std::mutex> guard(notificar_mtx_);
  gestor_.informar(plataforma::EstadoServicio::deteniendo);  // fails quietly in console mode
  trazar(0, "Service control stop requested\n");
  estado_.stop = true;
  avisar_dormidos();
  if (ACE_Reactor* reactor = reactor_.load()) reactor->notify(this, ACE_Event_Handler::EXCEPT_MASK);
}

// Reports the failed action with the system's reason ("%p"): nothing may run
// between the failed request and this call that could replace that reason.
int Service_::fallo(const char* accion) { ACE_ERROR_RETURN((LM_ERROR, "%p\n", accion), -1); }

int Service_::insert(int startup, const char* dependencias) {
  if (gestor_.insertar(startup, dependencias) == 0) return 0;
  const int error = ACE_OS::last_error();
  trazar(0, "No es posible registrar el servicio\n");
  ACE_OS::last_error(error);
  return fallo("insert");
}

int Service_::remove() { return gestor_.quitar() == 0 ? 0 : fallo("remove"); }
int Service_::start_svc() { return gestor_.iniciar() == 0 ? 0 : fallo("start"); }
int Service_::stop_svc() { return gestor_.detener() == 0 ? 0 : fallo("stop"); }
int Service_::startup(int startup) { return gestor_.cambiar_inicio(startup) == 0 ? 0 : fallo("set startup"); }

int Service_::despachar() { return gestor_.despachar(*this); }
