// servicio.h -- the system's service manager as the agent sees it: install,
// remove, start and stop the agent's service, change its start type, and
// hand the process over to the manager to run as that service.
//
// Every request returns 0, or -1 with the reason in the system's last error
// (what ACE's "%p" prints), and the caller reports it. On Windows the manager
// is the service control manager; on Linux it is systemd, whose unit file the
// agent writes itself (its folder: KORDLV_UNIT_DIR, /etc/systemd/system when
// unset). Where systemd is not running (containers, CI), the unit file is
// still written and removed, and enabled or disabled at boot through the link
// systemctl itself makes; starting and stopping, which need the running
// manager, fail with ENOTCONN.
#ifndef KOR_PLATFORM_SERVICIO_H
#define KOR_PLATFORM_SERVICIO_H

#include <chrono>
#include <string>

namespace plataforma {

// Controls, numbered as the service manager numbers them.
const int kControlDetener = 1;  // stop the service
const int kControlApagar = 5;   // the system is shutting down

enum class EstadoServicio { iniciando, corriendo, deteniendo, detenido };

// What the service manager drives once the process runs as a service.
class CuerpoServicio {
 public:
  virtual ~CuerpoServicio() = default;

  // The service's work, run on the service's own thread; its result is the
  // service's exit code.
  virtual int correr() = 0;

  // A stop or shutdown request (kControlDetener, kControlApagar), called on
  // another thread while correr() runs. Other controls are the manager's.
  virtual void controlar(int control) = 0;
};

class GestorServicio {
 public:
  GestorServicio() = default;
  GestorServicio(const GestorServicio&) = delete;
  GestorServicio& operator=(const GestorServicio&) = delete;

  // The service's name and the name shown for it.
  void nombrar(const std::string& nombre, const std::string& mostrado) {
    nombre_ = nombre;
    mostrado_ = mostrado;
  }
  const std::string& nombre() const { return nombre_; }

  // The program's own full path as it was started: a link is kept as such,
  // since the root is found from the program's location. Where the service
  // manager does not find the program by itself (Linux), the service runs
  // this path; unset, the file the process runs from is taken.
  void ubicar(const std::string& programa) { programa_ = programa; }

  // Registers this program (its own full path) as a service of its own
  // process, started as `inicio` (1 system, 2 automatic, 3 on demand,
  // 4 disabled) under the local system account. `dependencias` lists the
  // services it needs as NUL-terminated names ended by an empty name; null
  // or an empty first name for none. Under systemd 1 and 2 enable the unit
  // at boot, 3 and 4 leave it installed but not enabled, and the service's
  // root (the directory above the program's) is its working directory.
  int insertar(int inicio, const char* dependencias);
  int quitar();
  // Starts the installed service without waiting for it to run.
  int iniciar();
  // Sends the installed service the stop control and waits until it stops.
  int detener();
  int cambiar_inicio(int inicio);

  // Hands the calling thread to the service manager, which runs `cuerpo` as
  // this service. Returns 0 once the service has stopped, or -1 at once when
  // the manager cannot take the process (it was not started as a service).
  // On POSIX any supervisor may run the process: `cuerpo` runs on the
  // calling thread, SIGTERM, SIGINT and SIGHUP are its stop control, and
  // the states go to systemd when it started the process (NOTIFY_SOCKET).
  int despachar(CuerpoServicio& cuerpo);

  // Tells the manager the service's state. -1 when the process does not run
  // under the manager (console mode); callers may ignore that.
  int informar(EstadoServicio estado);

  // What the service is doing, in one short line for whoever looks at it in
  // the manager (systemd's STATUS=, which `systemctl status` shows). -1 when
  // the process does not run under the manager, as informar(); always -1
  // (ENOSYS) on Windows, where the service's status says running or
  // stopping and nothing more.
  int informar_texto(const std::string& texto);

  // The period within which the manager wants word that the service is
  // alive (systemd's watchdog: WATCHDOG_USEC, meant for this process unless
  // WATCHDOG_PID names another), or zero when it asks for none or the
  // process does not run under it; always zero on Windows. The service
  // sends avisar_vigilancia() every half period, from the start of its run
  // to its end, or the manager takes it for hung and ends it.
  std::chrono::microseconds vigilancia() const;
  int avisar_vigilancia();

 private:
  std::string nombre_;
  std::string mostrado_;
  std::string programa_;
};

// The process's exit code once a service run that ended with `resultado`
// has been handed back by despachar(). The Windows manager takes the
// service's result from its last status report, and the process ends with
// 0; systemd and other supervisors read the process's own exit code, which
// is then the result itself (-1 when the trading window closed, so that the
// unit's restart after a failure makes the agent wait for the next one).
int codigo_salida_servicio(int resultado);

}  // namespace plataforma

#endif  // KOR_PLATFORM_SERVICIO_H
