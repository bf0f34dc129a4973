// servicio_windows.cpp -- the Windows service control manager through ACE's
// ACE_NT_Service: the actions on the installed service, the dispatcher with
// its service main and control handler, and the status reports.
#include "platform/servicio.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <ace/NT_Service.h>
#include <ace/OS_NS_errno.h>

#include "platform/aviso_periodico.h"

namespace plataforma {
namespace {

// The wait hint of every pending state; a stop under way is reported again
// well within it, with the check point raised each time.
const DWORD kEsperaMs = 5000;
const std::chrono::milliseconds kPeriodoParada(1000);
// An ordered stop that has not ended in this many periods is stuck: the
// reports cease and the service manager's own time limit applies.
const int kAvisosParadaMaximos = 300;

// The agent's service as ACE sees it: an own-process service that takes the
// stop and the shutdown controls. Its body is the agent's control task.
class ServicioAce : public ACE_NT_Service {
 public:
  // What the dispatcher's service main would make for want of one (never
  // used: despachar() hands it the agent's own object first).
  ServicioAce() : ServicioAce("ServicioNT", "ServicioNT", nullptr) {}
  ServicioAce(const std::string& nombre, const std::string& mostrado, CuerpoServicio* cuerpo)
      : ACE_NT_Service(nombre.c_str(), mostrado.c_str(), kEsperaMs, SERVICE_WIN32_OWN_PROCESS,
                       SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN),
        cuerpo_(cuerpo) {}

  // The service main's run: start pending, then the body on this thread;
  // its result is the service's exit code, a service-specific one when it
  // is not 0 (so the service manager sees the failure).
  int open(void* = nullptr) override {
    informar(SERVICE_START_PENDING);
    const int resultado = cuerpo_ != nullptr ? cuerpo_->correr() : -1;
    terminar_avisos_parada();  // no stop-pending report may follow the stopped one
    std::lock_guard<std::mutex> guard(estado_mtx_);
    svc_status_.dwWin32ExitCode = resultado == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    svc_status_.dwServiceSpecificExitCode = static_cast<DWORD>(resultado);
    return resultado;
  }

  // Stopped, once the body has returned (the service main's last step).
  int fini() override { return informar(SERVICE_STOPPED); }

  // Stop and shutdown go to the body, which ends the agent in order; while
  // it does, stop pending is reported every period, so the manager (and
  // whoever waits on it) knows the stop is under way until it is over.
  void handle_control(DWORD control) override {
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
      if (cuerpo_ == nullptr) return;
      empezar_avisos_parada();
      cuerpo_->controlar(control == SERVICE_CONTROL_STOP ? kControlDetener : kControlApagar);
      return;
    }
    std::lock_guard<std::mutex> guard(estado_mtx_);
    ACE_NT_Service::handle_control(control);
  }

  // Reports are made from the service's thread, the control handler's and
  // the stop notices'; ACE's status record is not guarded, so this is.
  int informar(DWORD estado) {
    std::lock_guard<std::mutex> guard(estado_mtx_);
    return report_status(estado, 0);
  }

  // After a successful insert: a stop with an exit code other than 0 counts
  // as a failure for the recovery actions configured for the service, as a
  // crash does. Best effort: the service is installed either way.
  void fallos_sin_caida() {
    SERVICE_FAILURE_ACTIONS_FLAG bandera = {TRUE};
    if (SC_HANDLE servicio = svc_sc_handle())
      ::ChangeServiceConfig2A(servicio, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &bandera);
  }

  // After a successful insert with dependencies: the list is written again
  // through the wide call. Wine's CreateServiceA keeps only the first name
  // of a list and stores garbage after it; Windows stores the same list
  // again. Best effort, as above.
  void escribir_dependencias(const char* dependencias) {
    size_t largo = 0;  // the whole list, its final empty name included
    while (dependencias[largo] != '\0') largo += std::strlen(dependencias + largo) + 1;
    ++largo;
    const int anchos = ::MultiByteToWideChar(CP_ACP, 0, dependencias, static_cast<int>(largo), nullptr, 0);
    if (anchos <= 0) return;
    std::vector<wchar_t> lista(static_cast<size_t>(anchos));
    ::MultiByteToWideChar(CP_ACP, 0, dependencias, static_cast<int>(largo), lista.data(), anchos);
    if (SC_HANDLE servicio = svc_sc_handle())
      ::ChangeServiceConfigW(servicio, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr, nullptr,
                             nullptr, lista.data(), nullptr, nullptr, nullptr);
  }

 private:
  // A stop asked for after the body has returned starts no notices.
  void terminar_avisos_parada() {
    std::unique_ptr<AvisoPeriodico> aviso;
    {
      std::lock_guard<std::mutex> guard(aviso_mtx_);
      parada_avisada_ = true;
      aviso = std::move(aviso_parada_);
    }
    aviso.reset();
  }

  void empezar_avisos_parada() {
    std::lock_guard<std::mutex> guard(aviso_mtx_);
    if (aviso_parada_ || parada_avisada_) return;
    parada_avisada_ = true;
    aviso_parada_.reset(
        new AvisoPeriodico([this] { informar(SERVICE_STOP_PENDING); }, kPeriodoParada, kAvisosParadaMaximos));
  }

  CuerpoServicio* const cuerpo_;
  std::mutex estado_mtx_;
  std::mutex aviso_mtx_;
  bool parada_avisada_ = false;                  // guarded by aviso_mtx_
  std::unique_ptr<AvisoPeriodico> aviso_parada_;  // guarded by aviso_mtx_
};

}  // namespace
}  // namespace plataforma

// The service main and the control handler, under the name of the service
// table and of the handler registration. An own-process service is not
// matched by that name, so one program serves whatever name it was
// installed under.
ACE_NT_SERVICE_DEFINE(ServicioNT, plataforma::ServicioAce, ACE_TEXT("ServicioNT"))

namespace plataforma {
namespace {

// The service that runs in this process, while the dispatcher has it.
std::atomic<ServicioAce*> g_servicio{nullptr};

}  // namespace

int GestorServicio::insertar(int inicio, const char* dependencias) {
  ServicioAce servicio(nombre_, mostrado_, nullptr);
  const bool sin_dependencias = dependencias == nullptr || dependencias[0] == '\0';
  if (servicio.insert(static_cast<DWORD>(inicio), SERVICE_ERROR_IGNORE, nullptr, nullptr, nullptr,
                      sin_dependencias ? nullptr : dependencias, nullptr, nullptr, SERVICE_ALL_ACCESS) == -1)
    return -1;
  servicio.fallos_sin_caida();
  if (!sin_dependencias) servicio.escribir_dependencias(dependencias);
  return 0;
}

int GestorServicio::quitar() {
  ServicioAce servicio(nombre_, mostrado_, nullptr);
  return servicio.remove();
}

int GestorServicio::iniciar() {
  ServicioAce servicio(nombre_, mostrado_, nullptr);
  return servicio.start_svc();
}

int GestorServicio::detener() {
  ServicioAce servicio(nombre_, mostrado_, nullptr);
  return servicio.stop_svc();
}

int GestorServicio::cambiar_inicio(int inicio) {
  ServicioAce servicio(nombre_, mostrado_, nullptr);
  return servicio.startup(static_cast<DWORD>(inicio));
}

int GestorServicio::despachar(CuerpoServicio& cuerpo) {
  ServicioAce servicio(nombre_, mostrado_, &cuerpo);
  g_servicio.store(&servicio);
  ACE_OS::last_error(0);
  errno = 0;
  ACE_NT_SERVICE_RUN(ServicioNT, &servicio, despachado);
  const DWORD error = ::GetLastError();
  g_servicio.store(nullptr);
  _ace_nt_svc_obj_ServicioNT = nullptr;
  ::SetLastError(error);
  return despachado ? 0 : -1;
}

int codigo_salida_servicio(int) { return 0; }

int GestorServicio::informar(EstadoServicio estado) {
  ServicioAce* const servicio = g_servicio.load();
  if (servicio == nullptr) {
    ::SetLastError(ERROR_SERVICE_NOT_ACTIVE);
    return -1;
  }
  switch (estado) {
    case EstadoServicio::iniciando: return servicio->informar(SERVICE_START_PENDING);
    case EstadoServicio::corriendo: return servicio->informar(SERVICE_RUNNING);
    case EstadoServicio::deteniendo: return servicio->informar(SERVICE_STOP_PENDING);
    case EstadoServicio::detenido: return servicio->informar(SERVICE_STOPPED);
  }
  return -1;
}

// The service's status says running or stopping; the service control
// manager takes no text and has no watchdog.
int GestorServicio::informar_texto(const std::string&) {
  errno = ENOSYS;
  ::SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return -1;
}

std::chrono::microseconds GestorServicio::vigilancia() const { return std::chrono::microseconds(0); }

int GestorServicio::avisar_vigilancia() {
  errno = ENOSYS;
  ::SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return -1;
}

}  // namespace plataforma
