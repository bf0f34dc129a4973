// Service_.h -- the agent as a service: the control task that runs it, its
// answer to stop requests, and the service actions (install, remove, start,
// stop, start type) asked of the system's service manager.
#ifndef KOR_SERVICE_SERVICE__H
#define KOR_SERVICE_SERVICE__H

#include <atomic>
#include <string>

#include <ace/Reactor.h>
#include <ace/Task.h>

#include "control/st_wrk.h"
#include "platform/servicio.h"

class Service_ : public ACE_Task_Base, public plataforma::CuerpoServicio {
 public:
  // The process-wide instance, created on first use.
  static Service_* instance();

  // `estado` must outlive this object.
  explicit Service_(st_wrk& estado = st_wrk::instancia());
  Service_(const Service_&) = delete;
  Service_& operator=(const Service_&) = delete;

  // The service's name, also its display name.
  void nombrar(const std::string& nombre);

  // The control task: settles the settings (defaults, secrets, listing) and
  // runs the agent. Returns 0.
  int svc() override;

  // The reactor's side of a stop request: sets `stop`.
  int handle_exception(ACE_HANDLE) override;

  // A stop or shutdown request, from the service manager or the console, on
  // any thread: logs it, sets `stop` and wakes the control task's reactor.
  // Other controls are left to the service manager.
  void handle_control(int control);

  // Service actions. Each returns 0, or -1 after reporting its failure
  // through ACE's logging ("%p" on "insert", "remove", "start", "stop" or
  // "set startup"). `dependencias` as plataforma::GestorServicio::insertar.
  int insert(int startup, const char* dependencias);
  int remove();
  int start_svc();
  int stop_svc();
  int startup(int startup);

  // Hands the process to the service manager, which runs the control task as
  // the service; 0 once it has stopped, -1 (not reported) when it cannot.
  int despachar();

  // What the service manager calls.
  int correr() override { return svc(); }
  void controlar(int control) override { handle_control(control); }

 private:
  void preparar_parametros();
  int fallo(const char* accion);

  st_wrk& estado_;
  plataforma::GestorServicio gestor_;
  std::atomic<ACE_Reactor*> reactor_{nullptr};  // set by svc, read by stop requests
};

#endif  // KOR_SERVICE_SERVICE__H
