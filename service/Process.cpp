// Process.cpp -- command line, action choice and process initialisation.
#include "service/Process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <ace/Get_Opt.h>
#include <ace/Log_Msg.h>
#include <ace/OS_NS_unistd.h>
#include <ace/Singleton.h>
#include <ace/Thread_Mutex.h>

#include "platform/archivos.h"
#include "platform/consola.h"
#include "platform/instancia.h"
#include "platform/senales.h"
#include "platform/servicio.h"
#include "service/entrada.h"
#include "service/revision_arranque.h"
#include "support/utilidades.h"

namespace {

// The service object that console stop events go to (console mode only).
std::atomic<Service_*> g_servicio_consola{nullptr};

void al_evento_consola() {
  if (Service_* servicio = g_servicio_consola.load()) servicio->handle_control(plataforma::kControlDetener);
}

// The log that a reopen request goes to while the agent runs. The request
// comes on the platform's watcher thread; the lock keeps the log from being
// taken away (and later deleted) while the request uses it.
std::mutex g_lock_reabrir;
NUB::nubLog* g_log_reabrir = nullptr;  // guarded by g_lock_reabrir

void al_pedir_reapertura() {
  std::lock_guard<std::mutex> guard(g_lock_reabrir);
  if (g_log_reabrir != nullptr) g_log_reabrir->reabrir("SIGUSR1");
}

// The usage text; "%s" is the program's name.
const char kUso[] =
    "Uso: %s nameservice  -in -r -s -k -tn -d\n"
    " Donde:\n"
    "  -i: Instalar este programa como un servicio NT, especificando opcion de startup\n"
    "      1: System Start\n"
    "      2: Auto Start (Default)\n"
    "      3: Demand Start\n"
    "      4: Disabled\n"
    "  -r: Quitar este programa del Service Control Manager\n"
    "  -s: Iniciar servicio\n"
    "  -k: Detener servicio\n"
    "  -t: Especificar opcion de startup para el servicio ya instalado\n"
    "      1: System Start\n"
    "      2: Auto Start\n"
    "      3: Demand Start\n"
    "      4: Disabled\n"
    "  -d: Debug; correr en modo consola\n";

// What --help adds to the usage text: the options the text above leaves out.
const char kAyudaExtra[] =
    "  -C, --check: revisar la configuracion sin arrancar nada ni escribir el log;\n"
    "      sale con 0 si el agente arrancaria y atenderia, con 2 si no\n"
    "  -n N: numero de proceso; nombra el log (KORDLV.N.log) si PROCESS_ID no esta definida\n"
    "  -e N, -p N, -o N, -H N: valores de la seccion GENERAL en modo consola (solo en memoria)\n"
    "  -c X: aceptada; su valor no se usa\n"
    "  --version: version y fecha de compilacion\n"
    "  --help: esta ayuda\n";

}  // namespace

Process* Process::instance() { return ACE_Singleton<Process, ACE_Thread_Mutex>::instance(); }

Process::Process(st_wrk& estado, Service_& servicio) : estado_(estado), servicio_(servicio) {}

int Process::ejecuta(int argc, char* argv[], const char* servicio_nombre, const char* archivo,
                     const char* seccion, const char* fecha, const char* hora) {
  build_fecha = fecha;
  build_hora = hora;
  estado_.set_build(fecha, hora);
  programa = argc > 0 ? argv[0] : "";
  servicio = servicio_nombre;
  servicio_.nombrar(servicio);
  if (leer_opciones(argc, argv) != 0) {
    uso();
    return 1;
  }
  if (op_ayuda) return ayuda();
  if (op_version) return version();
  if (op_revisar) return revisar(archivo, seccion);
  return elegir_accion(archivo, seccion);
}

void Process::uso() { ACE_DEBUG((LM_INFO, kUso, programa.c_str())); }

// The usage text and the options it omits, on standard output: asked for,
// not an error.
int Process::ayuda() {
  std::fprintf(stdout, kUso, programa.c_str());
  std::fputs(kAyudaExtra, stdout);
  std::fflush(stdout);
  return 0;
}

// "<program> <a.b.c.d> build <date> <time>"; the version is the third field
// of the version text.
int Process::version() {
  const std::string numero = version_de(estado_.verinfo());
  std::fprintf(stdout, "%s %s build %s %s\n", programa.c_str(), numero.c_str(), build_fecha, build_hora);
  std::fflush(stdout);
  return 0;
}

int Process::revisar(const char* archivo, const char* seccion) {
  const std::string raiz = variable_entorno_s("KORROOTDIR", "/tmp");
  const int codigo = revisar_configuracion(estado_, raiz, archivo, seccion, stdout);
  std::fflush(stdout);
  return codigo;
}

// Words that are not options (the service name) are skipped wherever they
// stand. Returns -1 when the usage text must be shown.
int Process::leer_opciones(int argc, char* argv[]) {
  ACE_Get_Opt opciones(argc, argv, ACE_TEXT("e:i:rskt:dp:n:o:c:H:"), 1, 0, ACE_Get_Opt::PERMUTE_ARGS);
  opciones.long_option(ACE_TEXT("check"), 'C', ACE_Get_Opt::NO_ARG);
  opciones.long_option(ACE_TEXT("version"), ACE_Get_Opt::NO_ARG);
  opciones.long_option(ACE_TEXT("help"), ACE_Get_Opt::NO_ARG);
  for (int opcion; (opcion = opciones()) != EOF;) {
    switch (opcion) {
      case 'C':
        op_revisar = true;
        break;
      case 0: {
        // A long option without a letter of its own.
        const std::string larga = opciones.long_option() != nullptr ? opciones.long_option() : "";
        if (larga == "version") {
          op_version = true;
        } else if (larga == "help") {
          op_ayuda = true;
        } else {
          return -1;
        }
        break;
      }
      case 'i':
        op_instalar = true;
        startup = std::atoi(opciones.opt_arg());
        if (startup <= 0) return -1;
        break;
      case 't':
        op_startup = true;
        startup = std::atoi(opciones.opt_arg());
        if (startup <= 0) return -1;
        break;
      case 'r':
        op_quitar = true;
        break;
      case 's':
        op_iniciar = true;
        break;
      case 'k':
        op_detener = true;
        break;
      case 'd':
        debug = true;
        break;
      case 'e':
        inicio = std::atoi(opciones.opt_arg());
        break;
      case 'p':
        puerto = std::atoi(opciones.opt_arg());
        break;
      case 'n':
        id = std::atoi(opciones.opt_arg());
        break;
      case 'o':
        orden = std::atoi(opciones.opt_arg());
        break;
      case 'H':
        handler_remoto = std::atoi(opciones.opt_arg());
        break;
      case 'c':
        break;
      case '?':
        // A known option without its value: only -i may lack it (as the last
        // word), and then installs to start automatically.
        if (opciones.opt_opt() == 'i') {
          op_instalar = true;
          startup = 2;
          break;
        }
        return -1;
      default:
        return -1;
    }
  }
  return 0;
}

int Process::elegir_accion(const char* archivo, const char* seccion) {
  if (op_instalar && !op_quitar) return instalar(archivo, seccion);
  if (op_quitar && !op_instalar) return servicio_.remove();
  if (op_iniciar && op_detener) {
    uso();
    return 1;
  }
  if (op_iniciar && !debug) return servicio_.start_svc();
  if (op_detener && !op_iniciar) return servicio_.stop_svc();
  if (op_startup) return servicio_.startup(startup);
  return correr(archivo, seccion);
}

// The installation and the run report a failed initialisation alike.
int Process::preparar(const char* archivo, const char* seccion, bool solo_config) {
  const int rc = inicializa(archivo, seccion, solo_config);
  if (rc == kRaizOcupada) return rc;  // already told, and nothing to add
  if (rc != 0) {
    ACE_ERROR_RETURN((LM_ERROR, "%p\n", "Cargando Configuracion"), -1);
  }
  return 0;
}

int Process::instalar(const char* archivo, const char* seccion) {
  if (preparar(archivo, seccion, true) != 0) return -1;
  std::fprintf(stderr, "  inicializo...%s\n", programa.c_str());
  const std::string lista = estado_.cfg.get(seccion, "DEPENDENCIAS");
  if (lista != "0") fijar_dependencias(lista);
  std::fprintf(stderr, "  va al insert...\n");
  return servicio_.insert(startup, dependencias[0] != '\0' ? dependencias : nullptr);
}

// Comma-separated names become NUL-terminated ones; a list too long for the
// area is cut so that it still ends with the empty name.
void Process::fijar_dependencias(const std::string& lista) {
  std::memset(dependencias, 0, sizeof dependencias);
  const size_t largo = std::min(lista.size(), sizeof dependencias - 2);
  for (size_t i = 0; i < largo; ++i) dependencias[i] = lista[i] == ',' ? '\0' : lista[i];
}

int Process::correr(const char* archivo, const char* seccion) {
  const int rc = preparar(archivo, seccion, false);
  if (rc != 0) return rc == kRaizOcupada ? rc : -1;
  // Cleared before the stop handlers exist (both modes install theirs next):
  // a request that comes from then on is never forgotten.
  estado_.stop = false;
  reabrir_log_con(estado_.log);
  const int resultado = debug ? modo_consola(seccion) : modo_servicio();
  reabrir_log_con(nullptr);
  return resultado;
}

// From here on a reopen request (SIGUSR1 on POSIX) closes the log and opens
// it again by its name; null ends that. A log given is not deleted before it
// is taken away again.
void Process::reabrir_log_con(NUB::nubLog* log) {
  {
    std::lock_guard<std::mutex> guard(g_lock_reabrir);
    g_log_reabrir = log;
  }
  if (log != nullptr && plataforma::instalar_reapertura_log(al_pedir_reapertura) != 0) {
    const std::string error = texto_errno_s();
    log->log(0, "ERROR: no se pudo instalar la reapertura del log [%s]\n", error.c_str());
  }
}

int Process::modo_consola(const char* seccion) {
  g_servicio_consola.store(&servicio_);
  plataforma::instalar_manejador_consola(al_evento_consola);
  std::fprintf(stdout, "Servicio [%s] id [%d] port [%d] orden [%d]\n", seccion, id, puerto, orden);
  std::fflush(stdout);
  seccion_general();
  servicio_.svc();
  g_servicio_consola.store(nullptr);  // later console events find no agent to stop
  // 0 after a stop request; -1 when the trading window closed on a
  // standard connection (the agent is started again from outside);
  // Service_::kFalloArranque when a connection could not start.
  return estado_.codigo_salida();
}

// The console-mode values live only in memory; nothing reads them back. The
// store traces into the log only here, and only these GENERAL keys.
void Process::seccion_general() {
  Configuracion& cfg = estado_.cfg;
  cfg.set_log(estado_.log);
  cfg.crear_seccion("GENERAL");
  cfg.set("GENERAL", "ID", std::to_string(id).c_str());
  const std::string valor_puerto = std::to_string(puerto);
  std::fprintf(stderr, "GENERAL=>PUERTO=[%s]\n", valor_puerto.c_str());
  cfg.set("GENERAL", "PUERTO", valor_puerto.c_str());
  const std::string valor_orden = std::to_string(orden);
  std::fprintf(stderr, "GENERAL=>ORDEN=[%s]\n", valor_orden.c_str());
  cfg.set("GENERAL", "ORDEN", valor_orden.c_str());
  const std::string valor_handler = std::to_string(handler_remoto);
  std::fprintf(stderr, "GENERAL=>HANDLE=[%s]\n", valor_handler.c_str());
  cfg.set("GENERAL", "HANDLERREMOTO", valor_handler.c_str());
  cfg.set("GENERAL", "INICIO", std::to_string(inicio).c_str());
  cfg.set_log(nullptr);
}

int Process::modo_servicio() {
  if (servicio_.despachar() == -1) {
    ACE_ERROR((LM_ERROR, "%p\n", "No es posible iniciar el servicio"));
    if (estado_.log != nullptr) estado_.log->log(0, "No es posible iniciar el servicio\n");
    // The agent did not run: a failure, as for the other service actions,
    // so that whoever started it (a script, a supervisor) sees one.
    return -1;
  }
  ACE_DEBUG((LM_DEBUG, "%T (%t): Servicio detenido\n"));
  if (estado_.log != nullptr) estado_.log->log(1, "Servicio detenido\n");
  // Where the manager reads the process's exit code, it is the agent's.
  return plataforma::codigo_salida_servicio(estado_.codigo_salida());
}

std::string Process::nombre_log(const char* seccion) const {
  const std::string proceso = variable_entorno_s("PROCESS_ID", nullptr);
  if (!proceso.empty()) return std::string(seccion) + "." + proceso;
  if (id != 0) return std::string(seccion) + "." + std::to_string(id);
  return seccion;
}

// The import's errno is whatever its inner lookups left, even for a file
// that is there but malformed; "Cargando Configuracion" must show the real
// reason: the file's own access error, or an invalid file.
void Process::razon_de_carga_fallida(const std::string& ruta) {
  if (ACE_OS::access(ruta.c_str(), R_OK) == 0) errno = EINVAL;
}

// Before anything of the root is touched: a second agent on a root would
// take over the running one's log and, when it stops, delete its session
// counter. The installation runs beside a running agent, so takes nothing.
int Process::tomar_raiz(const std::string& raiz) {
  long pid = 0;
  switch (plataforma::tomar_raiz(raiz, &pid)) {
    case plataforma::ResultadoRaiz::tomada:
      return 0;
    case plataforma::ResultadoRaiz::ocupada:
      if (pid > 0) {
        std::fprintf(stderr, "ERROR: ya corre un agente en la raiz %s (pid %ld); este no se inicia\n", raiz.c_str(),
                     pid);
      } else {
        std::fprintf(stderr, "ERROR: ya corre un agente en la raiz %s; este no se inicia\n", raiz.c_str());
      }
      return kRaizOcupada;
    case plataforma::ResultadoRaiz::sin_bloqueo:
      break;
  }
  // A root that cannot be locked (not readable, not there yet) is no second
  // agent: the start goes on, and whatever is wrong shows further on.
  const std::string error = texto_errno_s();
  std::fprintf(stderr, "AVISO: no se pudo bloquear la raiz %s [%s]; se continua\n", raiz.c_str(), error.c_str());
  return 0;
}

int Process::inicializa(const char* archivo, const char* seccion, bool solo_config) {
  const std::string raiz = variable_entorno_s("KORROOTDIR", "/tmp");
  if (ACE_OS::chdir(raiz.c_str()) == 0) {
    std::fprintf(stderr, "Nuevo directorio=>%s\n", raiz.c_str());
  } else {
    std::fprintf(stderr, "ERROR: cambiando de directorio=>%s,%s\n", archivo, raiz.c_str());
  }
  if (!solo_config && tomar_raiz(raiz) != 0) return kRaizOcupada;
  const std::string directorio = plataforma::unir_ruta(raiz, "bin");
  std::fprintf(stderr, "Process::inicializa=>%s,%s\n", archivo, directorio.c_str());
  if (estado_.cfg.load(archivo, directorio.c_str()) != 0) {
    razon_de_carga_fallida(directorio + "/" + archivo);
    return -1;
  }
  if (solo_config) return 0;

  int historico = estado_.cfg.get_int(seccion, "VLOG");
  if (historico == 0) historico = 99;
  const std::string nombre = nombre_log(seccion);
  const int modo = estado_.cfg.get_int(seccion, "LOGBUF");
  estado_.set_log(NUB::crear_log(nombre.c_str(), "log", "KORROOTDIR", historico, modo));
  NUB::nubLog* log = estado_.log;
  if (log == nullptr) {
    const int error = errno;
    std::fprintf(stderr, "PROBLEMAS EN LA APERTURA DEL LOG %s/%s.%s\n", nombre.c_str(), "log", "KORROOTDIR");
    // The line above names no folder, and the caller's reason is that of
    // loading the configuration: the user is told which folder and why.
    const std::string carpeta = plataforma::unir_ruta(raiz, "log");
    std::fprintf(stderr, "ERROR: no se puede abrir el log %s: %s; la carpeta %s debe existir (o poder crearse) "
                 "y poder escribirse\n", plataforma::unir_ruta(carpeta, nombre + ".log").c_str(),
                 std::strerror(error), carpeta.c_str());
    errno = error;
    return -1;
  }
  log->set_nivel(99);
  log->log(1, "setDebug=%d\n", 99);
  std::fprintf(stderr, "Iniciando...\n");
  log->log(0, "Iniciando...\n");
  log->log(0, "BUILD-DATE [%s-%s]\n", build_fecha, build_hora);
  const int nivel = estado_.cfg.get_int(seccion, "DEBUG");
  std::fprintf(stderr, "setDebug=%d\n", nivel);
  log->set_nivel(nivel);
  log->log(1, "setDebug=%d\n", nivel);
  std::fprintf(stderr, "FIN INICIALIZA\n");
  return 0;
}
