// Service_.cpp -- the control task and the service actions.
#include "service/Service_.h"

#include <cstdio>

#include <ace/Log_Msg.h>
#include <ace/OS_NS_errno.h>
#include <ace/Singleton.h>
#include <ace/Thread_Mutex.h>

#include "control/Parametros.h"

Service_* Service_::instance() { return ACE_Singleton<Service_, ACE_Thread_Mutex>::instance(); }

Service_::Service_(st_wrk& estado) : estado_(estado) {}

void Service_::nombrar(const std::string& nombre) { gestor_.nombrar(nombre, nombre); }

int Service_::svc() {
  std::fprintf(stderr, "::svc\n");
  reactor_.store(ACE_Reactor::instance());
  estado_.stop = false;
  estado_.set_parametros("");
  estado_.cfg.open();
  preparar_parametros();
  // The agent's connections are not started from here yet: the task ends once
  // the settings are in place and listed.
  return 0;
}

// The secrets are settled between the defaults and the listing, before any
// task could derive a key or run a cipher; the listing never shows them.
void Service_::preparar_parametros() {
  Parametros parametros(estado_.cfg, estado_.seccion);
  parametros.escribir_defectos();
  estado_.set_prefijo_clave(parametros.aplicar_secretos(estado_.log));
  estado_.set_parametros(parametros.listado(estado_.verinfo()));
  if (estado_.log != nullptr) estado_.log->log(0, "%s", estado_.parametros().c_str());
}

int Service_::handle_exception(ACE_HANDLE) {
  if (estado_.log != nullptr) estado_.log->log(1, "ERROR: exception -> deteniendo el servicio\n");
  estado_.stop = true;
  return 0;
}

void Service_::handle_control(int control) {
  if (control != plataforma::kControlDetener && control != plataforma::kControlApagar) return;
  gestor_.informar(plataforma::EstadoServicio::deteniendo);  // fails quietly in console mode
  if (estado_.log != nullptr) estado_.log->log(0, "Service control stop requested\n");
  estado_.stop = true;
  if (ACE_Reactor* reactor = reactor_.load()) reactor->notify(this, ACE_Event_Handler::EXCEPT_MASK);
}

// Reports the failed action with the system's reason ("%p"): nothing may run
// between the failed request and this call that could replace that reason.
int Service_::fallo(const char* accion) { ACE_ERROR_RETURN((LM_ERROR, "%p\n", accion), -1); }

int Service_::insert(int startup, const char* dependencias) {
  if (gestor_.insertar(startup, dependencias) == 0) return 0;
  const int error = ACE_OS::last_error();
  if (estado_.log != nullptr) estado_.log->log(0, "No es posible registrar el servicio\n");
  ACE_OS::last_error(error);
  return fallo("insert");
}

int Service_::remove() { return gestor_.quitar() == 0 ? 0 : fallo("remove"); }
int Service_::start_svc() { return gestor_.iniciar() == 0 ? 0 : fallo("start"); }
int Service_::stop_svc() { return gestor_.detener() == 0 ? 0 : fallo("stop"); }
int Service_::startup(int startup) { return gestor_.cambiar_inicio(startup) == 0 ? 0 : fallo("set startup"); }

int Service_::despachar() { return gestor_.despachar(*this); }
