// Process.h -- the agent process: its command line, the action it chooses,
// and the initialisation that puts the root, the settings and the log in
// place before the agent runs.
#ifndef KOR_SERVICE_PROCESS_H
#define KOR_SERVICE_PROCESS_H

#include <string>

#include "control/st_wrk.h"
#include "service/Service_.h"

class Process {
 public:
  // The process-wide instance, created on first use.
  static Process* instance();

  // `estado` and `servicio` must outlive this object.
  explicit Process(st_wrk& estado = st_wrk::instancia(), Service_& servicio = *Service_::instance());
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Parses the command line and performs the action it asks for: a service
  // action, or running the agent (in console mode with -d). `servicio` is the
  // service name; `archivo` and `seccion` the configuration file and section.
  // The dates are texts that must live as long as the process. Returns the
  // exit code: 0, 1 after the usage text, kRaizOcupada when another agent
  // runs on the root, -1 when the action failed (the
  // service manager could not take the process included); after a run as a
  // service, whatever plataforma::codigo_salida_servicio() makes of the
  // agent's result.
  int ejecuta(int argc, char* argv[], const char* servicio, const char* archivo, const char* seccion,
              const char* build_fecha, const char* build_hora);

  // The exit code of an agent that did not start because another one runs
  // on its root.
  static const int kRaizOcupada = 2;

  // Makes the root (KORROOTDIR, "/tmp" when unset) the current directory and
  // loads `archivo` from its bin directory; unless `solo_config`, first takes
  // the root for this process (no other agent may run on it) and then opens
  // the log named after `seccion` (and PROCESS_ID or -n) with the VLOG,
  // LOGBUF and DEBUG settings. Returns 0; kRaizOcupada, said on standard
  // error, when another process holds the root (nothing of the root is
  // touched then); -1 when the file cannot be loaded or the log cannot be
  // opened.
  int inicializa(const char* archivo, const char* seccion, bool solo_config);

  // Writes the usage text through ACE's logging; the caller then ends with 1.
  void uso();

 private:
  int leer_opciones(int argc, char* argv[]);
  int ayuda();
  int version();
  int revisar(const char* archivo, const char* seccion);
  int elegir_accion(const char* archivo, const char* seccion);
  int preparar(const char* archivo, const char* seccion, bool solo_config);
  int instalar(const char* archivo, const char* seccion);
  void fijar_dependencias(const std::string& lista);
  int correr(const char* archivo, const char* seccion);
  static int tomar_raiz(const std::string& raiz);
  static void reabrir_log_con(NUB::nubLog* log);
  int modo_consola(const char* seccion);
  void seccion_general();
  int modo_servicio();
  std::string nombre_log(const char* seccion) const;
  static void razon_de_carga_fallida(const std::string& ruta);

  st_wrk& estado_;
  Service_& servicio_;

  // The parsed command line.
  int inicio = 0;
  std::string programa;
  std::string servicio;
  bool op_instalar = false;
  bool op_quitar = false;
  bool op_iniciar = false;
  bool op_detener = false;
  bool op_startup = false;
  bool debug = false;
  bool op_revisar = false;  // -C, --check
  bool op_version = false;  // --version
  bool op_ayuda = false;    // --help
  int startup = 0;
  int puerto = 0;
  int id = 0;
  int orden = 0;
  char dependencias[256] = {};  // NUL-separated names ended by an empty name
  int handler_remoto = -1;
  const char* build_fecha = "";
  const char* build_hora = "";
};

#endif  // KOR_SERVICE_PROCESS_H
