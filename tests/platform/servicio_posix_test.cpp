// Tests of the agent's service under systemd, through the kordlv program
// itself run from a temporary installation root: the service actions where
// no service manager runs (the unit file in a folder of the test's own, its
// enablement link, the failures of what needs the manager), the unit checked
// by systemd-analyze, and service mode's notices on a NOTIFY_SOCKET of the
// test's own: its states, its status lines and the watchdog's pings.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/agente_prueba.h"
#include "common/avisos_prueba.h"
#include "common/cliente_numerado.h"
#include "common/host_prueba.h"
#include "common/proceso.h"
#include "common/prueba.h"

#ifndef KORDLV_EJECUTABLE
#error "the build must give the path of the kordlv program"
#endif

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// No connection runs, and the whole day is the trading window.
const char kConfiguracion[] = "[KORDLV]\nDEBUG=10\nSTARTTIME=00:00:00\nENDTIME=23:59:59\nTYPESOURCE_1=9\n";

class ServicioPosixTest : public ::testing::Test {
 protected:
  ServicioPosixTest() {
    std::filesystem::create_directories(root_ / "bin");
    std::filesystem::create_symlink(KORDLV_EJECUTABLE, root_ / "bin/kordlv");
    std::filesystem::create_directories(unidades_);
    configurar("");
  }

  // The actions below would reach a running manager, which a test must not
  // touch: they are the cases of a system without one.
  static bool hay_gestor() { return std::filesystem::exists("/run/systemd/system"); }

  void configurar(const std::string& mas) {
    prueba::escribir_archivo(root_ / "bin/KORDLV.cfg", kConfiguracion + mas);
  }

  prueba::ResultadoProceso correr(const std::vector<std::string>& palabras) {
    std::vector<std::string> argumentos = {root_ / "bin/kordlv"};
    argumentos.insert(argumentos.end(), palabras.begin(), palabras.end());
    prueba::ResultadoProceso r = prueba::ejecutar(root_ / "bin/kordlv", argumentos, root_ / "bin", 60);
    EXPECT_TRUE(r.terminado) << "kordlv did not end in time";
    return r;
  }

  std::string unidad(const std::string& nombre) const { return unidades_ + "/" + nombre; }
  std::string enlace(const std::string& nombre) const {
    return unidades_ + "/multi-user.target.wants/" + nombre;
  }

  // What the unit folder holds, links included, as paths below it.
  std::vector<std::string> contenido_unidades() const {
    std::vector<std::string> rutas;
    for (const auto& e : std::filesystem::recursive_directory_iterator(unidades_)) {
      if (!e.is_directory()) rutas.push_back(std::filesystem::relative(e.path(), unidades_).string());
    }
    return rutas;
  }

  prueba::DirectorioTemporal root_;
  // The unit folder, inside a folder of the test's own: what lies beside it
  // is still the test's.
  prueba::DirectorioTemporal base_;
  const std::string unidades_ = base_ / "unidades";
  prueba::VariableEntorno carpeta_{"KORDLV_UNIT_DIR", unidades_};
  prueba::VariableEntorno raiz_previa_{"KORROOTDIR", "/nonexistent/elsewhere"};
  prueba::VariableEntorno sin_proceso_{"PROCESS_ID", std::nullopt};
  prueba::VariableEntorno sin_aviso_{"NOTIFY_SOCKET", std::nullopt};
  prueba::VariableEntorno sin_vigilancia_{"WATCHDOG_USEC", std::nullopt};
  prueba::VariableEntorno sin_vigilado_{"WATCHDOG_PID", std::nullopt};
  prueba::VariableEntorno sin_posix_{"POSIXLY_CORRECT", std::nullopt};
};

// One service's life, step by step: what each action says, its exit code,
// and what the unit folder holds after it.
TEST_F(ServicioPosixTest, ActionsWithoutServiceManager) {
  if (hay_gestor()) GTEST_SKIP() << "systemd runs here";
  const struct {
    const char* nombre;
    std::vector<std::string> palabras;
    int estado;
    const char* en_stderr;  // or null: no action's failure text at all
    bool instalado;
    bool al_arrancar;
  } kPasos[] = {
      {"-i without a value: installed and enabled at boot", {"X", "-i"}, 0, nullptr, true, true},
      {"-i again: already installed, nothing changes",
       {"X", "-i", "3"},
       255,
       "insert: File exists\n",
       true,
       true},
      {"-t 3: on demand, not at boot", {"X", "-t", "3"}, 0, nullptr, true, false},
      {"-t 1: at boot, as 2", {"X", "-t", "1"}, 0, nullptr, true, true},
      {"-t 2 again: still at boot", {"X", "-t", "2"}, 0, nullptr, true, true},
      {"-t 4: disabled", {"X", "-t", "4"}, 0, nullptr, true, false},
      {"-t 5: no such start type", {"X", "-t", "5"}, 255, "set startup: Invalid argument\n", true, false},
      {"-s needs the manager", {"X", "-s"}, 255, "start: Transport endpoint is not connected\n", true, false},
      {"-k needs the manager", {"X", "-k"}, 255, "stop: Transport endpoint is not connected\n", true, false},
      {"-t 2 once more", {"X", "-t", "2"}, 0, nullptr, true, true},
      {"-r: unit and link removed", {"X", "-r"}, 0, nullptr, false, false},
      {"-r again: nothing to remove", {"X", "-r"}, 255, "remove: No such file or directory\n", false, false},
      {"-t 2 without the unit",
       {"X", "-t", "2"},
       255,
       "set startup: No such file or directory\n",
       false,
       false},
      {"-i 5: no such start type", {"X", "-i", "5"}, 255, "insert: Invalid argument\n", false, false},
      {"-i 4: installed, not enabled", {"X", "-i", "4"}, 0, nullptr, true, false},
      {"-r after -i 4", {"X", "-r"}, 0, nullptr, false, false},
      {"-i 3: installed, not enabled", {"X", "-i", "3"}, 0, nullptr, true, false},
  };
  for (const auto& p : kPasos) {
    SCOPED_TRACE(p.nombre);
    const prueba::ResultadoProceso r = correr(p.palabras);
    EXPECT_EQ(p.estado, r.estado) << r.error;
    if (p.en_stderr != nullptr) {
      EXPECT_THAT(r.error, HasSubstr(p.en_stderr));
    } else {
      for (const char* texto : {"insert:", "remove:", "start:", "stop:", "set startup:"})
        EXPECT_THAT(r.error, Not(HasSubstr(texto)));
    }
    EXPECT_EQ(p.instalado, prueba::existe(unidad("X.service")));
    EXPECT_EQ(p.al_arrancar, std::filesystem::is_symlink(enlace("X.service")));
    if (p.al_arrancar) {
      EXPECT_EQ(unidad("X.service"), std::filesystem::read_symlink(enlace("X.service")).string());
    }
  }
  // Nothing but the unit was ever written there, and no log: no agent ran.
  EXPECT_EQ(std::vector<std::string>{"X.service"}, contenido_unidades());
  EXPECT_FALSE(prueba::existe(root_ / "log"));
}

// The unit runs the program by the path it was started by (the root's
// link, not the file it leads to), from the root, and needs the
// dependencies of the configuration.
TEST_F(ServicioPosixTest, UnitRunsTheProgramFromItsRootAfterItsDependencies) {
  if (hay_gestor()) GTEST_SKIP() << "systemd runs here";
  const struct {
    const char* nombre;
    const char* dependencias;  // the DEPENDENCIAS line, or none
    std::vector<std::string> lineas;
    std::vector<std::string> ausentes;
  } kCasos[] = {
      {"no dependencies", "", {}, {"Requires="}},
      {"names with blanks, a blank one, units of other kinds",
       "DEPENDENCIAS= red , base.target, ,otro@uno,x.socket\n",
       {"After=red.service base.target otro@uno.service x.socket",
        "Requires=red.service base.target otro@uno.service x.socket"},
       {}},
  };
  const std::vector<std::string> kSiempre = {
      "[Unit]",
      "Description=Agente de mensajes kordlv (SVC)",
      "Wants=network-online.target",
      "After=network-online.target",
      "[Service]",
      "Type=notify",
      "ExecStart=\"" + root_ / "bin/kordlv" + "\"",
      "WorkingDirectory=" + root_.ruta(),
      "Restart=on-failure",
      "RestartSec=30",
      "KillSignal=SIGTERM",
      "[Install]",
      "WantedBy=multi-user.target",
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    configurar(c.dependencias);
    const prueba::ResultadoProceso r = correr({"SVC", "-i", "2"});
    ASSERT_EQ(0, r.estado) << r.error;
    const std::vector<std::string> lineas = prueba::lineas(prueba::leer_archivo(unidad("SVC.service")));
    for (const std::string& linea : kSiempre) EXPECT_THAT(lineas, ::testing::Contains(linea));
    for (const std::string& linea : c.lineas) EXPECT_THAT(lineas, ::testing::Contains(linea));
    for (const std::string& linea : lineas) {
      for (const std::string& inicio : c.ausentes) EXPECT_NE(0u, linea.rfind(inicio, 0)) << linea;
    }
    ASSERT_EQ(0, correr({"SVC", "-r"}).estado);
  }
}

// A name becomes a file name in the unit folder and words of the unit:
// whatever could reach another folder or another line is refused, by every
// action, and nothing is written or deleted.
TEST_F(ServicioPosixTest, NamesThatCouldEscapeTheUnitAreRefused) {
  if (hay_gestor()) GTEST_SKIP() << "systemd runs here";
  // What a remove of "../victima" would delete if the name were taken as it
  // is.
  const std::string victima = base_ / "victima.service";
  prueba::escribir_archivo(victima, "no es de kordlv\n");
  const struct {
    const char* nombre;
    std::vector<std::string> palabras;
    const char* dependencias;
    const char* en_stderr;
  } kCasos[] = {
      {"a folder above", {"../victima", "-r"}, "", "remove: Invalid argument\n"},
      {"a folder above, as a unit", {"../victima.service", "-r"}, "", "remove: Invalid argument\n"},
      {"a folder below", {"a/b", "-i", "2"}, "", "insert: Invalid argument\n"},
      {"a blank", {"a b", "-i", "2"}, "", "insert: Invalid argument\n"},
      {"a new line", {"a\nExecStartPre=/bin/false", "-i", "2"}, "", "insert: Invalid argument\n"},
      {"a hidden file", {".oculto", "-i", "2"}, "", "insert: Invalid argument\n"},
      {"the option itself", {"-i", "2"}, "", "insert: Invalid argument\n"},
      {"a dependency with a folder",
       {"X", "-i", "2"},
       "DEPENDENCIAS=red,../x\n",
       "insert: Invalid argument\n"},
      {"start type of a folder above", {"../victima", "-t", "2"}, "", "set startup: Invalid argument\n"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    configurar(c.dependencias);
    const prueba::ResultadoProceso r = correr(c.palabras);
    EXPECT_EQ(255, r.estado) << r.error;
    EXPECT_THAT(r.error, HasSubstr(c.en_stderr));
    EXPECT_TRUE(contenido_unidades().empty());
    EXPECT_EQ("no es de kordlv\n", prueba::leer_archivo(victima));
  }
}

// The program's path and the root go into the unit as ExecStart= and
// WorkingDirectory=: a path that systemd would read otherwise than written
// (or not at all) is refused, with a line that names it, "Invalid argument"
// and 255, and nothing is written; any other is taken, and systemd's own
// reading of its unit (where systemd-analyze is installed) finds the program
// at the path written.
TEST_F(ServicioPosixTest, PathsThatSystemdWouldReadOtherwiseAreRefused) {
  if (hay_gestor()) GTEST_SKIP() << "systemd runs here";
  const char* const kAnalizador = "/usr/bin/systemd-analyze";
  const bool analizar = ::access(kAnalizador, X_OK) == 0;
  const struct {
    const char* nombre;
    std::string carpeta;  // the root's own name
    bool subiendo;        // the program is started by a path with a ".." step
    bool aceptada;
  } kCasos[] = {
      {"a blank inside", "a b", false, true},
      {"a percent sign", "a%nb", false, true},
      {"letters beyond ASCII", "a\xC3\xB1o", false, true},
      {"a semicolon", "a;b", false, true},
      {"a backslash at the end", "a\\", false, false},
      {"a backslash inside", "a\\b", false, false},
      {"a double quote", "a\"b", false, false},
      {"a single quote", "a'b", false, false},
      {"a dollar sign", "a${HOME}b", false, false},
      {"a blank at the end", "a ", false, false},
      {"a new line", "a\nRestart=no", false, false},
      {"a tab", "a\tb", false, false},
      {"bytes that are not UTF-8", "a\xFF\xFE" "b", false, false},
      {"a step up", "r", true, false},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    prueba::DirectorioTemporal base;
    const std::string raiz = base / c.carpeta;
    std::filesystem::create_directories(raiz + "/bin");
    std::filesystem::create_symlink(KORDLV_EJECUTABLE, raiz + "/bin/kordlv");
    prueba::escribir_archivo(raiz + "/bin/KORDLV.cfg", kConfiguracion);
    const std::string programa = c.subiendo ? raiz + "/bin/../bin/kordlv" : raiz + "/bin/kordlv";
    const prueba::ResultadoProceso r = prueba::ejecutar(programa, {programa, "SVC", "-i", "2"}, raiz + "/bin", 60);
    ASSERT_TRUE(r.terminado);
    if (!c.aceptada) {
      EXPECT_EQ(255, r.estado) << r.error;
      EXPECT_THAT(r.error, HasSubstr("no admitida en la unidad de systemd: \""));
      EXPECT_THAT(r.error, HasSubstr("insert: Invalid argument\n"));
      EXPECT_TRUE(contenido_unidades().empty());
      continue;
    }
    ASSERT_EQ(0, r.estado) << r.error;
    const std::string texto = prueba::leer_archivo(unidad("SVC.service"));
    EXPECT_THAT(texto, HasSubstr("\nRestart=on-failure\n"));
    if (analizar) {
      const prueba::ResultadoProceso v =
          prueba::ejecutar(kAnalizador, {kAnalizador, "verify", unidad("SVC.service")}, unidades_, 60);
      ASSERT_TRUE(v.terminado);
      EXPECT_EQ(0, v.estado) << v.salida << v.error;
      EXPECT_THAT(v.salida + v.error, Not(HasSubstr("SVC.service"))) << texto;
    }
    ASSERT_EQ(0, prueba::ejecutar(programa, {programa, "SVC", "-r"}, raiz + "/bin", 60).estado);
  }
}

// systemd's own reading of the unit finds nothing to object to.
TEST_F(ServicioPosixTest, SystemdAcceptsTheUnit) {
  if (hay_gestor()) GTEST_SKIP() << "systemd runs here";
  const char* const kAnalizador = "/usr/bin/systemd-analyze";
  if (::access(kAnalizador, X_OK) != 0) GTEST_SKIP() << kAnalizador << " is not installed";
  // Dependencies that every system with systemd has.
  configurar("DEPENDENCIAS=systemd-journald,sysinit.target\n");
  ASSERT_EQ(0, correr({"SVC", "-i", "2"}).estado);
  const prueba::ResultadoProceso r =
      prueba::ejecutar(kAnalizador, {kAnalizador, "verify", unidad("SVC.service")}, unidades_, 60);
  ASSERT_TRUE(r.terminado);
  EXPECT_EQ(0, r.estado) << r.salida << r.error;
  EXPECT_THAT(r.salida + r.error, Not(HasSubstr("SVC.service")));
}

using prueba::SocketAvisos;

// Service mode, started as systemd starts the unit (no options, from the
// root, NOTIFY_SOCKET set): ready once running, stopping at the end, and the
// agent's own result as the exit code that the unit's restart looks at.
TEST_F(ServicioPosixTest, ServiceModeTellsItsStatesAndEndsWithTheAgentsResult) {
  const struct {
    const char* nombre;
    const char* ajustes;
    bool detener;  // SIGTERM after the notices `antes`; otherwise the agent ends by itself
    std::vector<std::string> antes;
    std::vector<std::string> despues;
    int estado;
    const char* en_log;
  } kCasos[] = {
      {"stopped by SIGTERM",
       "",
       true,
       {"READY=1", "STATUS=Connecting", "STATUS=Serving: 0 sessions"},
       {"STOPPING=1", "STATUS=Stopping"},
       0,
       "==>Service control stop requested\n"},
      {"a listener that cannot start",
       "CONEXIONES=1\nTYPESOURCE_1=0\nROLINTERNO_1=G\nIPSOURCE_1=\n",
       false,
       {"READY=1", "STATUS=Connecting", "STATUS=Stopping", "STOPPING=1"},
       {},
       2,
       "==>ERROR: problemas iniciando escuchas\n"},
  };
  prueba::DirectorioTemporal carpeta;
  const std::string ruta = carpeta / "notify";
  SocketAvisos avisos(ruta);
  prueba::VariableEntorno aviso("NOTIFY_SOCKET", ruta);
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    std::filesystem::remove_all(root_ / "log");
    // The listener's settings come after the defaults of the whole file.
    prueba::escribir_archivo(root_ / "bin/KORDLV.cfg",
                             std::string("[KORDLV]\nDEBUG=10\nSTARTTIME=00:00:00\nENDTIME=23:59:59\n") +
                                 (c.ajustes[0] != '\0' ? c.ajustes : "TYPESOURCE_1=9\n"));
    prueba::ProcesoHijo hijo(root_ / "bin/kordlv", {root_ / "bin/kordlv"}, root_.ruta());
    for (const std::string& aviso : c.antes) ASSERT_EQ(aviso, avisos.recibir()) << hijo.error();
    if (c.detener) {
      ASSERT_EQ(0, ::kill(hijo.pid(), SIGTERM));
    }
    for (const std::string& aviso : c.despues) ASSERT_EQ(aviso, avisos.recibir()) << hijo.error();
    const prueba::ResultadoProceso r = hijo.terminar(60);
    EXPECT_EQ(c.estado, r.estado) << r.error;
    EXPECT_THAT(r.error, HasSubstr("): Servicio detenido\n"));
    EXPECT_THAT(r.error, Not(HasSubstr("No es posible iniciar el servicio")));
    const std::string log = prueba::leer_archivo(root_ / "log/KORDLV.log");
    EXPECT_THAT(log, HasSubstr(c.en_log));
    EXPECT_THAT(log, HasSubstr("==>Shutting down\n"));
    EXPECT_THAT(log, HasSubstr("==>Servicio detenido\n"));
    EXPECT_EQ("", avisos.recibir(0)) << "a notice after the end";
  }
}

using Reloj = std::chrono::steady_clock;

// The notices of one run in their order, the watchdog's pings set apart with
// the time each arrived (the test reads them as they come, so that time is
// the time they were sent, give or take the test's own wake-up).
class Avisos {
 public:
  explicit Avisos(SocketAvisos& socket) : socket_(socket) {}

  // The next notice that is not a ping, or "" when none comes within
  // `segundos`.
  std::string siguiente(int segundos = 60) {
    const Reloj::time_point limite = Reloj::now() + std::chrono::seconds(segundos);
    for (;;) {
      const std::string aviso = socket_.recibir_ms(restante(limite));
      if (aviso != "WATCHDOG=1") return aviso;
      pings_.push_back(Reloj::now());
    }
  }

  // Reads until `n` more pings have come; false when another notice comes
  // first or `segundos` pass.
  bool esperar_pings(size_t n, int segundos) {
    const Reloj::time_point limite = Reloj::now() + std::chrono::seconds(segundos);
    const size_t meta = pings_.size() + n;
    while (pings_.size() < meta) {
      const std::string aviso = socket_.recibir_ms(restante(limite));
      if (aviso != "WATCHDOG=1") return false;
      pings_.push_back(Reloj::now());
    }
    return true;
  }

  // The pings that came from `desde` to `hasta`.
  std::vector<Reloj::time_point> pings(Reloj::time_point desde, Reloj::time_point hasta) const {
    std::vector<Reloj::time_point> entre;
    for (const Reloj::time_point& t : pings_) {
      if (t >= desde && t <= hasta) entre.push_back(t);
    }
    return entre;
  }
  size_t total_pings() const { return pings_.size(); }

 private:
  static int restante(Reloj::time_point limite) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(limite - Reloj::now()).count());
  }

  SocketAvisos& socket_;
  std::vector<Reloj::time_point> pings_;
};

// Pings from `desde` to `hasta` at about `medio` apart: their number within
// a factor of three of what that span holds, and no span without one
// longer than three of them.
::testing::AssertionResult al_ritmo(const std::vector<Reloj::time_point>& pings, Reloj::time_point desde,
                                    Reloj::time_point hasta, std::chrono::milliseconds medio) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const double esperados =
      static_cast<double>(duration_cast<milliseconds>(hasta - desde).count()) / medio.count();
  const double llegados = static_cast<double>(pings.size());
  milliseconds hueco(0);
  Reloj::time_point anterior = desde;
  for (const Reloj::time_point& t : pings) {
    hueco = std::max(hueco, duration_cast<milliseconds>(t - anterior));
    anterior = t;
  }
  hueco = std::max(hueco, duration_cast<milliseconds>(hasta - anterior));
  const milliseconds hueco_maximo = 3 * medio * prueba::kLentitud;
  if (llegados < esperados / 3 || llegados > esperados * 3 + 1 || hueco > hueco_maximo) {
    return ::testing::AssertionFailure()
           << llegados << " pings in " << duration_cast<milliseconds>(hasta - desde).count() << " ms (about "
           << esperados << " expected), the longest span without one " << hueco.count() << " ms (at most "
           << hueco_maximo.count() << ")";
  }
  return ::testing::AssertionSuccess();
}

// The watchdog, asked for as systemd asks for it (WATCHDOG_USEC, and
// WATCHDOG_PID when set), hears from the agent every half period while it
// waits for the trading window and while it serves; not asked, or asked of
// another process, it hears nothing. The status lines follow the agent's
// states meanwhile: waiting until the window's start, connecting, serving,
// stopping.
TEST_F(ServicioPosixTest, TheWatchdogHearsFromTheAgentAtHalfItsPeriodFromTheWindowWaitOn) {
  const std::chrono::milliseconds kMedio(200);
  const struct {
    const char* nombre;
    std::optional<std::string> usec;
    std::optional<std::string> pid;
    bool pings;
  } kCasos[] = {
      {"asked every 400 ms", "400000", std::nullopt, true},
      {"not asked", std::nullopt, std::nullopt, false},
      {"asked of another process", "400000", std::to_string(::getpid()), false},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    prueba::DirectorioTemporal carpeta;
    SocketAvisos socket(carpeta / "notify");
    Avisos avisos(socket);
    prueba::VariableEntorno aviso("NOTIFY_SOCKET", carpeta / "notify");
    prueba::VariableEntorno usec("WATCHDOG_USEC", c.usec);
    prueba::VariableEntorno pid("WATCHDOG_PID", c.pid);
    // The window opens a few seconds after the start: long enough to count
    // the pings of the wait.
    const std::string apertura = prueba::hora_mas(3 + prueba::kLentitud);
    prueba::AgentePrueba agente(KORDLV_EJECUTABLE);
    agente.configurar(prueba::configuracion_prueba(
        {}, {{"DEBUG", "10"}, {"STARTTIME", apertura}, {"ENDTIME", prueba::hora_mas(3 * 3600)}}));
    ASSERT_TRUE(agente.arrancar(true));
    ASSERT_EQ("READY=1", avisos.siguiente()) << agente.error();
    ASSERT_EQ("STATUS=Waiting for the trading window until " + apertura, avisos.siguiente()) << agente.log();
    const Reloj::time_point espera = Reloj::now();
    ASSERT_EQ("STATUS=Connecting", avisos.siguiente());
    const Reloj::time_point conexion = Reloj::now();
    ASSERT_EQ("STATUS=Serving: 0 sessions", avisos.siguiente());
    if (c.pings) {
      EXPECT_TRUE(al_ritmo(avisos.pings(espera, conexion), espera, conexion, kMedio))
          << "waiting for the window";
      const Reloj::time_point servicio = Reloj::now();
      ASSERT_TRUE(avisos.esperar_pings(8, 10 * prueba::kLentitud)) << "serving";
      const Reloj::time_point octavo = Reloj::now();
      EXPECT_TRUE(al_ritmo(avisos.pings(servicio, octavo), servicio, octavo, kMedio)) << "serving";
    }
    agente.senalar(SIGTERM);
    EXPECT_EQ("STOPPING=1", avisos.siguiente());
    EXPECT_EQ("STATUS=Stopping", avisos.siguiente());
    EXPECT_EQ(0, agente.esperar_fin(30 * prueba::kLentitud)) << agente.error();
    EXPECT_EQ("", avisos.siguiente(0)) << "a notice after the end";
    if (!c.pings) {
      EXPECT_EQ(0u, avisos.total_pings());
    }
  }
}

// The status line counts the standing sessions: one while a client's
// session stands, none again once the client has gone.
TEST_F(ServicioPosixTest, TheStatusLineCountsTheStandingSessions) {
  prueba::HostPrueba host;
  host.set_eco(true);
  const int local = prueba::HostPrueba::puerto_libre();
  prueba::DirectorioTemporal carpeta;
  SocketAvisos socket(carpeta / "notify");
  Avisos avisos(socket);
  prueba::VariableEntorno aviso("NOTIFY_SOCKET", carpeta / "notify");
  prueba::AgentePrueba agente(KORDLV_EJECUTABLE);
  agente.configurar(prueba::configuracion_prueba({{0, host.puerto(), local}}));
  ASSERT_TRUE(agente.arrancar(true));
  for (const char* linea : {"READY=1", "STATUS=Connecting", "STATUS=Serving: 0 sessions"})
    ASSERT_EQ(linea, avisos.siguiente()) << agente.error();
  ASSERT_TRUE(agente.esperar_escucha(local)) << agente.log();
  {
    prueba::ClienteNumerado cliente(local);
    ASSERT_TRUE(cliente.conectado());
    ASSERT_EQ(1, cliente.enviar(1, 1));
    ASSERT_TRUE(cliente.esperar_recibidos(1)) << agente.log();
    EXPECT_EQ("STATUS=Serving: 1 session", avisos.siguiente()) << agente.log();
  }
  EXPECT_EQ("STATUS=Serving: 0 sessions", avisos.siguiente()) << agente.log();
  agente.senalar(SIGTERM);
  EXPECT_EQ("STOPPING=1", avisos.siguiente());
  EXPECT_EQ("STATUS=Stopping", avisos.siguiente());
  EXPECT_EQ(0, agente.esperar_fin(30 * prueba::kLentitud)) << agente.error();
}

}  // namespace
