// Service_.h -- the agent as a service: the control task that runs it, its
// answer to stop requests, and the service actions (install, remove, start,
// stop, start type) asked of the system's service manager.
#ifndef KOR_SERVICE_SERVICE__H
#define KOR_SERVICE_SERVICE__H

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <ace/Reactor.h>
#include <ace/Task.h>

#include "control/Trazas.h"
#include "control/st_wrk.h"
#include "host/TiemposHost.h"
#include "local/tiempos.h"
#include "platform/servicio.h"
#include "records/interface_Client_Accept.h"
#include "records/interface_Writers.h"
#include "service/LatidoControl.h"
#include "support/st_share_memory_server.h"
#include "vista/ServidorEstado.h"

class Service_ : public ACE_Task_Base, public plataforma::CuerpoServicio, public Trazas {
 public:
  // The process-wide instance, created on first use.
  static Service_* instance();

  // `estado` must outlive this object.
  explicit Service_(st_wrk& estado = st_wrk::instancia());
  Service_(const Service_&) = delete;
  Service_& operator=(const Service_&) = delete;

  // The service's name, also its display name.
  void nombrar(const std::string& nombre);
  // The program's full path as it was started (plataforma::GestorServicio::ubicar).
  void ubicar(const std::string& programa);

  // The agent's result when a listener or a start-up writer could not
  // start: not 0, so that the service manager sees a failure, and neither
  // the bad options' 1 nor the -1 of a closed trading window.
  static constexpr int kFalloArranque = 2;

  // The control task: settles the settings (defaults, secrets, listing),
  // waits for the trading window, starts a listener and a start-up host
  // writer per configured connection, runs the reactor's event loop until
  // the agent must stop, and then stops everything in order. A stop
  // requested before it runs (`stop` already set) is honoured: no
  // connection starts and the shutdown follows at once. Returns the
  // agent's exit code (st_wrk::codigo_salida()): 0 after a stop request, -1
  // when the trading window closed, kFalloArranque when a connection could
  // not start.
  int svc() override;

  // The time of day the trading window is checked against, and the waits
  // handed to the tasks; tests move and shorten them.
  void set_hora(std::function<long()> hora) { hora_ = std::move(hora); }
  void set_tiempos(const TiemposHost& host, const TiemposLocales& locales);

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

 protected:
  // Connection n's listener and start-up writer, linked, or neither when
  // its settings make none (kind `clase` 0 standard, 1 Fix). Tests put
  // their own in place.
  struct Conexion {
    std::unique_ptr<interface_Client_Accept> escucha;
    std::unique_ptr<interface_Writers> writer;
  };
  virtual Conexion crear_conexion(int n, int clase, short es_mcas, ACE_Reactor* reactor);

 private:
  void preparar_parametros();
  void iniciar_vista();
  void esperar_ventana();
  void crear_conexiones(ACE_Reactor* reactor);
  void iniciar_conexiones();
  void bucle_eventos(ACE_Reactor* reactor);
  void apagar(ACE_Reactor* reactor);
  bool pausa(const ACE_Time_Value& espera);
  int fallo(const char* accion);

  plataforma::GestorServicio gestor_;
  // The control task's periodic tick: the live view's state and window, the
  // service manager's status line and watchdog.
  LatidoControl latido_{gestor_};
  std::function<long()> hora_;
  TiemposHost tiempos_host_;
  TiemposLocales tiempos_locales_;
  // The listeners and the start-up writers, in connection order; owned by
  // the control task from their creation to the end of its shutdown.
  std::vector<std::unique_ptr<interface_Client_Accept>> escuchas_;
  std::vector<std::unique_ptr<interface_Writers>> writers_;
  // The session counter of this run, made at its start under the root and
  // removed at its end.
  std::unique_ptr<NUBKOR::st_share_memory_server> contador_;
  // The live view (STATUS_PORT), from the settings to the very end.
  std::unique_ptr<vista::ServidorEstado> vista_;
  std::atomic<ACE_Reactor*> reactor_{nullptr};  // set by svc, read by stop requests
  std::mutex notificar_mtx_;                    // a stop request's notify against the shutdown
};

#endif  // KOR_SERVICE_SERVICE__H
