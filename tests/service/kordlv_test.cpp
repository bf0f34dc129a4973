// Tests of the kordlv program as a whole: its command line, its entry steps
// and its initialisation, run as a child process from a temporary
// installation root (<root>/bin/kordlv, a link to the built program).
#include <csignal>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/proceso.h"
#include "common/prueba.h"

#ifndef KORDLV_EJECUTABLE
#error "the build must give the path of the kordlv program"
#endif

namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

const char kUso[] =
    "Uso: kordlv nameservice  -in -r -s -k -tn -d\n"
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

// No connection runs (kind 9), and the whole day is the trading window: the
// agent starts, settles its settings and waits in its event loop.
const char kConfiguracion[] =
    "[KORDLV]\nDEBUG=10\nSTARTTIME=00:00:00\nENDTIME=23:59:59\nTYPESOURCE_1=9\nTYPESOURCE_2=9\n"
    "TYPESOURCE_3=9\n";

// What the agent logs once it runs (its event loop) or waits for the window.
const char* const kCorriendo[] = {"RControl::handle_events...[stop=0]", "Fuera del horario a dormir"};

class KordlvTest : public ::testing::Test {
 protected:
  KordlvTest() {
    std::filesystem::create_directories(root_ / "bin");
    std::filesystem::create_symlink(KORDLV_EJECUTABLE, root_ / "bin/kordlv");
  }

  void configurar(const std::string& contenido) {
    prueba::escribir_archivo(root_ / "bin/KORDLV.cfg", contenido);
  }

  // Runs <root>/bin/kordlv with `palabras` after the program name, from
  // `directorio` (the root's bin by default), as `argv0`.
  prueba::ResultadoProceso correr(const std::vector<std::string>& palabras, const std::string& argv0 = "",
                                  const std::string& directorio = "") {
    std::vector<std::string> argumentos = {argv0.empty() ? root_ / "bin/kordlv" : argv0};
    argumentos.insert(argumentos.end(), palabras.begin(), palabras.end());
    // An agent that runs is asked to stop, as Ctrl+C does, once its log says
    // it runs.
    bool detenido = false;
    const auto detener = [&](pid_t hijo) {
      if (detenido || !corriendo()) return;
      detenido = true;
      ::kill(hijo, SIGINT);
    };
    prueba::ResultadoProceso r = prueba::ejecutar(
        root_ / "bin/kordlv", argumentos, directorio.empty() ? root_ / "bin" : directorio, 60, detener);
    EXPECT_TRUE(r.terminado) << "kordlv did not end in time";
    return r;
  }

  // Some log of the root shows the agent running.
  bool corriendo() const {
    if (!std::filesystem::is_directory(root_ / "log")) return false;
    for (const auto& e : std::filesystem::directory_iterator(root_ / "log")) {
      const std::string texto = prueba::leer_archivo(e.path().string());
      for (const char* marca : kCorriendo) {
        if (texto.find(marca) != std::string::npos) return true;
      }
    }
    return false;
  }

  // The files the run left in <root>/log.
  std::set<std::string> logs() const {
    std::set<std::string> nombres;
    if (!std::filesystem::is_directory(root_ / "log")) return nombres;
    for (const auto& e : std::filesystem::directory_iterator(root_ / "log")) {
      nombres.insert(e.path().filename().string());
    }
    return nombres;
  }

  prueba::DirectorioTemporal root_;
  // The program must find its root from its own location, whatever the
  // environment said before.
  prueba::VariableEntorno raiz_previa_{"KORROOTDIR", "/nonexistent/elsewhere"};
  prueba::VariableEntorno sin_proceso_{"PROCESS_ID", std::nullopt};
  prueba::VariableEntorno sin_maquina_{"COMPUTERNAME", std::nullopt};
  prueba::VariableEntorno sin_posix_{"POSIXLY_CORRECT", std::nullopt};
};

// The service actions that succeed or fail on the system's service manager
// are those of platform/servicio_posix_test.cpp; here, the choice of action.
TEST_F(KordlvTest, CommandLines) {
  const struct {
    const char* nombre;
    std::vector<std::string> palabras;
    std::optional<std::string> process_id;
    int estado;
    std::vector<std::string> en_stderr;
    std::vector<std::string> no_en_stderr;
    const char* log;  // the one log file expected, or null for none
  } kCasos[] = {
      {"no arguments: service mode, in the foreground as any supervisor runs it",
       {},
       std::nullopt,
       0,
       {"parametro 0 => (kordlv)\n", "FIN INICIALIZA\n::svc\n", "): Servicio detenido\n"},
       {"parametro 1", "No es posible", "Uso:"},
       "KORDLV.log"},
      {"X -d: console mode",
       {"X", "-d"},
       std::nullopt,
       0,
       {"parametro 1 => (X)\nparametro 2 => (-d)\n",
        "FIN INICIALIZA\nGENERAL=>PUERTO=[0]\nGENERAL=>ORDEN=[0]\nGENERAL=>HANDLE=[-1]\n::svc\n"},
       {"No es posible", "Uso:"},
       "KORDLV.log"},
      {"-d: the service name is -d, and it is also the option",
       {"-d"},
       std::nullopt,
       0,
       {"parametro 1 => (-d)\n", "::svc\n"},
       {"No es posible"},
       "KORDLV.log"},
      {"X -i 0", {"X", "-i", "0"}, std::nullopt, 1, {kUso}, {"insert", "Nuevo directorio"}, nullptr},
      {"X -t abc", {"X", "-t", "abc"}, std::nullopt, 1, {kUso}, {"set startup"}, nullptr},
      {"X -s -k", {"X", "-s", "-k"}, std::nullopt, 1, {kUso}, {"start:", "stop:"}, nullptr},
      {"X -z: unknown option", {"X", "-z"}, std::nullopt, 1, {kUso}, {}, nullptr},
      {"X -d -p: an option without its value",
       {"X", "-d", "-p"},
       std::nullopt,
       1,
       {kUso},
       {"::svc"},
       nullptr},
      {"X -i 2 -r: neither, the agent runs in service mode",
       {"X", "-i", "2", "-r"},
       std::nullopt,
       0,
       {"::svc\n", "): Servicio detenido\n"},
       {"insert", "remove", "Uso:", "No es posible"},
       "KORDLV.log"},
      {"X -s -d: console mode, the service is not started",
       {"X", "-s", "-d"},
       std::nullopt,
       0,
       {"::svc\n"},
       {"start:"},
       "KORDLV.log"},
      {"X -c anything -d: -c and its value are ignored",
       {"X", "-c", "anything", "-d"},
       std::nullopt,
       0,
       {"::svc\n"},
       {"Uso:"},
       "KORDLV.log"},
      {"X -p 5 -o 6 -H 7 -e 8 -d",
       {"X", "-p", "5", "-o", "6", "-H", "7", "-e", "8", "-d"},
       std::nullopt,
       0,
       {"GENERAL=>PUERTO=[5]\nGENERAL=>ORDEN=[6]\nGENERAL=>HANDLE=[7]\n"},
       {},
       "KORDLV.log"},
      {"X -n 7 -d without PROCESS_ID",
       {"X", "-n", "7", "-d"},
       std::nullopt,
       0,
       {"::svc\n"},
       {},
       "KORDLV.7.log"},
      {"X -n 7 -d with PROCESS_ID 2", {"X", "-n", "7", "-d"}, "2", 0, {"::svc\n"}, {}, "KORDLV.2.log"},
      {"X -d with PROCESS_ID empty", {"X", "-d"}, "", 0, {"::svc\n"}, {}, "KORDLV.log"},
  };
  configurar(kConfiguracion);
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    std::filesystem::remove_all(root_ / "log");
    prueba::VariableEntorno proceso("PROCESS_ID", c.process_id);
    const prueba::ResultadoProceso r = correr(c.palabras);
    EXPECT_EQ(c.estado, r.estado) << r.error;
    for (const std::string& texto : c.en_stderr) EXPECT_THAT(r.error, HasSubstr(texto));
    for (const std::string& texto : c.no_en_stderr) EXPECT_THAT(r.error, Not(HasSubstr(texto)));
    if (c.estado == 1) {
      EXPECT_THAT(r.error, EndsWith(kUso));
    }
    if (c.log == nullptr) {
      EXPECT_TRUE(logs().empty());
    } else {
      EXPECT_EQ(std::set<std::string>{c.log}, logs());
    }
  }
}

// Asked for, the version and the help are answers, not errors: standard
// output, 0, nothing started, no log. The usage after a bad option stays as
// it is (CommandLines).
TEST_F(KordlvTest, VersionHelpAndCheckAnswerWithoutStartingAnything) {
  configurar(kConfiguracion);
  const struct {
    std::vector<std::string> palabras;
    int estado;
    std::vector<std::string> en_salida;
  } kCasos[] = {
      {{"--version"}, 0, {std::string("kordlv ") + KOR_VERSION_TEXTO + " build "}},
      {{"X", "--version"}, 0, {std::string("kordlv ") + KOR_VERSION_TEXTO + " build "}},
      {{"--help"}, 0, {std::string(kUso).substr(0, 20), "  -d: Debug; correr en modo consola\n", "  -C, --check:",
                       "  --version:", "  -n N:", "  -c X:"}},
      // Every connection of this configuration is skipped: it would serve no one.
      {{"X", "--check"}, 2, {"AVISO: conexion 1 no se inicia: TYPESOURCE_1=9", "ERROR: ninguna conexion se inicia",
                             "PARAMETROS [KORDLV]", "RESULTADO: el agente no arrancaria o no atenderia"}},
      {{"X", "-C"}, 2, {"ERROR: ninguna conexion se inicia"}},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.palabras.back());
    const prueba::ResultadoProceso r = correr(c.palabras);
    EXPECT_EQ(c.estado, r.estado) << r.error;
    for (const std::string& texto : c.en_salida) EXPECT_THAT(r.salida, HasSubstr(texto));
    EXPECT_THAT(r.error, Not(HasSubstr("::svc")));
    EXPECT_TRUE(logs().empty());
  }
}

TEST_F(KordlvTest, ConsoleModeReportsItsValuesAndLogsTheSettingsThenClosesTheLogLast) {
  configurar(kConfiguracion);
  const prueba::ResultadoProceso r = correr({"X", "-n", "3", "-p", "9", "-o", "4", "-d"});
  ASSERT_EQ(0, r.estado) << r.error;
  EXPECT_EQ("Servicio [KORDLV] id [3] port [9] orden [4]\n", r.salida);
  const std::string log = prueba::leer_archivo(root_ / "log/KORDLV.3.log");
  EXPECT_THAT(log, HasSubstr("==>Iniciando...\n"));
  EXPECT_THAT(log, HasSubstr("==>BUILD-DATE ["));
  EXPECT_THAT(log, HasSubstr("==>setDebug=10\n"));
  EXPECT_THAT(log, HasSubstr("==>PARAMETROS [KORDLV] \n  VERSION=[" + root_ / "bin/kordlv;"));
  EXPECT_THAT(log, HasSubstr("   IP_KOR_1=[127.0.0.1] \n"));
  const auto lineas = prueba::lineas(log);
  ASSERT_GE(lineas.size(), 2u);
  EXPECT_THAT(lineas[lineas.size() - 2], EndsWith("==>CERRANDO LOG"));
}

// The entry steps find the root from the program's own location, replace
// KORROOTDIR, and the configuration and log are found under that root.
TEST_F(KordlvTest, FindsItsRootFromWhereverItIsStarted) {
  configurar(kConfiguracion);
  // A relative start is resolved through the file system, which names the
  // temporary directory by its canonical path.
  const std::string canonica = std::filesystem::canonical(root_.ruta()).string();
  const std::string bin = root_ / "bin";
  const std::string posicion = std::to_string(bin.size());
  const struct {
    const char* nombre;
    std::string argv0;
    std::string directorio;
    std::string ubicacion;
    std::string raiz;
  } kCasos[] = {
      {"full path", bin + "/kordlv", root_.ruta(),
       "Antes de ultimo=" + posicion + "\nAntes de auxiliar=" + posicion + "\n", root_.ruta()},
      {"relative path", "./kordlv", bin, "Antes de ultimo=1\nAntes de auxiliar=1\n", canonica},
      {"relative path from the root", "bin/kordlv", root_.ruta(), "Antes de ultimo=3\nAntes de auxiliar=3\n",
       canonica},
      {"bare name, from its directory", "kordlv", bin, "Antes de ultimo=-1\nAntes del GetFileVersion\n",
       canonica},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    std::filesystem::remove_all(root_ / "log");
    const prueba::ResultadoProceso r = correr({"X", "-d"}, c.argv0, c.directorio);
    EXPECT_EQ(0, r.estado) << r.error;
    EXPECT_THAT(r.error, HasSubstr("Argv[0]=" + c.argv0 + "\n" + c.ubicacion));
    EXPECT_THAT(r.error, HasSubstr("Despues del GetFileVersion\nVerInfo=(" + c.raiz + "/bin/kordlv;"));
    EXPECT_THAT(r.error, HasSubstr(std::string(";") + KOR_VERSION_TEXTO + ";Unknown)\nPutEnv=(KORROOTDIR=" +
                                   c.raiz + ")\nparametro 0 => (kordlv)\n"));
    EXPECT_THAT(r.error, HasSubstr("Nuevo directorio=>" + c.raiz + "\nProcess::inicializa=>KORDLV.cfg," +
                                   c.raiz + "/bin\n"));
    EXPECT_EQ(std::set<std::string>{"KORDLV.log"}, logs());
  }
}

TEST_F(KordlvTest, MissingConfigurationFailsTheStart) {
  const prueba::ResultadoProceso r = correr({"X", "-d"});
  EXPECT_EQ(255, r.estado);
  EXPECT_THAT(r.error, HasSubstr("Process::inicializa=>KORDLV.cfg," + root_ / "bin" +
                                 "\nCargando Configuracion: No such file or directory\n"));
  EXPECT_THAT(r.error, Not(HasSubstr("::svc")));
  EXPECT_TRUE(logs().empty());
}

TEST_F(KordlvTest, MalformedConfigurationFailsTheStartWithItsOwnReason) {
  for (const char* contenido : {"[KORDLV]\nesto no es una asignacion\n", "[KORDLV\nDEBUG=1\n"}) {
    SCOPED_TRACE(contenido);
    configurar(contenido);
    const prueba::ResultadoProceso r = correr({"X", "-d"});
    EXPECT_EQ(255, r.estado);
    EXPECT_THAT(r.error, HasSubstr("\nCargando Configuracion: Invalid argument\n"));
    EXPECT_TRUE(logs().empty());
  }
}

TEST_F(KordlvTest, LogThatCannotBeOpenedFailsTheStart) {
  configurar(kConfiguracion);
  prueba::escribir_archivo(root_ / "log", "a file where the log directory should be");
  const prueba::ResultadoProceso r = correr({"X", "-d"});
  EXPECT_EQ(255, r.estado);
  EXPECT_THAT(r.error,
              HasSubstr("PROBLEMAS EN LA APERTURA DEL LOG KORDLV/log.KORROOTDIR\nERROR: no se puede abrir el log " +
                        root_ / "log/KORDLV.log: Not a directory; la carpeta " + root_ / "log"));
  EXPECT_THAT(r.error, HasSubstr("\nCargando Configuracion: "));
  EXPECT_THAT(r.error, Not(HasSubstr("::svc")));
}

// The site secrets reach neither the log nor the console, even with every
// trace on; malformed ones are named, not shown, and replaced.
TEST_F(KordlvTest, SecretsAreNeverShown) {
  const struct {
    const char* nombre;
    const char* prefijo;
    const char* vector;
    bool bien_formados;
  } kCasos[] = {
      {"well formed", "Zq7#Wk2pX", "00112233445566778899AABBCCDDEEFF", true},
      {"malformed", "corto!", "NOESHEXA_NOESHEXA_NOESHEXA_NOESH", false},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    std::filesystem::remove_all(root_ / "log");
    configurar(std::string("[KORDLV]\nDEBUG=400\nPREFIJO_CLAVE=") + c.prefijo + "\nVECTOR_AES=" + c.vector +
               "\n");
    const prueba::ResultadoProceso r = correr({"X", "-d"});
    ASSERT_EQ(0, r.estado) << r.error;
    const std::string log = prueba::leer_archivo(root_ / "log/KORDLV.log");
    ASSERT_THAT(log, HasSubstr("PARAMETROS [KORDLV]"));
    ASSERT_THAT(log, HasSubstr("Configuracion::set section=GENERAL"));  // the store did trace
    for (const std::string& salida : {log, r.error, r.salida}) {
      EXPECT_THAT(salida, Not(HasSubstr(c.prefijo)));
      EXPECT_THAT(salida, Not(HasSubstr(c.vector)));
      EXPECT_THAT(salida, Not(HasSubstr("PREFIJO_CLAVE=")));
      EXPECT_THAT(salida, Not(HasSubstr("VECTOR_AES=")));
    }
    const char* kAvisos[] = {"==>ERROR: PREFIJO_CLAVE mal formado, se usa el valor por defecto\n",
                             "==>ERROR: VECTOR_AES mal formado, se usa el valor por defecto\n"};
    for (const char* aviso : kAvisos) {
      if (c.bien_formados) {
        EXPECT_THAT(log, Not(HasSubstr(aviso)));
      } else {
        EXPECT_THAT(log, HasSubstr(aviso));
      }
    }
  }
}

// A stop requested as early as the agent can take it (SIGTERM as soon as
// console mode says it runs, which it says once its stop handler exists) is
// never forgotten: every start ends with 0 instead of running on. A slow log
// (every trace, unbuffered) widens the time in which a request used to be
// lost.
TEST_F(KordlvTest, AStopRequestedAtTheVeryStartIsNeverLost) {
  configurar(
      "[KORDLV]\nDEBUG=400\nLOGBUF=1\nSTARTTIME=00:00:00\nENDTIME=23:59:59\nTYPESOURCE_1=9\nTYPESOURCE_2=9\n"
      "TYPESOURCE_3=9\n");
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE("start " + std::to_string(i));
    std::filesystem::remove_all(root_ / "log");
    prueba::ProcesoHijo hijo(root_ / "bin/kordlv", {root_ / "bin/kordlv", "X", "-d"}, root_ / "bin");
    ASSERT_TRUE(hijo.esperar_salida("Servicio [", 30)) << hijo.error();
    ASSERT_EQ(0, ::kill(hijo.pid(), SIGTERM));
    const prueba::ResultadoProceso r = hijo.terminar(10);
    ASSERT_TRUE(r.terminado) << "the stop was lost: the agent ran on";
    ASSERT_EQ(0, r.estado) << r.error;
  }
}

// In service mode the process is handed to the service manager; where that
// cannot be done (here: no descriptor left for the stop signals' pipe, under
// a low limit) the agent has not run, and the exit code says so: 255, not 0.
// The limit that reaches exactly that point depends on what the process has
// open, so a few are tried; other limits fail elsewhere or run.
TEST_F(KordlvTest, ServiceModeThatCannotBeHandedToTheManagerFails) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own runtime fails without descriptors at start-up";
#endif
  const char kPrlimit[] = "/usr/bin/prlimit";
  if (::access(kPrlimit, X_OK) != 0) GTEST_SKIP() << kPrlimit << " is not installed";
  configurar(kConfiguracion);
  int vistos = 0;
  for (int limite = 4; limite <= 10; ++limite) {
    SCOPED_TRACE("descriptors " + std::to_string(limite));
    std::filesystem::remove_all(root_ / "log");
    bool detenido = false;
    const auto detener = [&](pid_t hijo) {
      if (detenido || !corriendo()) return;
      detenido = true;
      ::kill(hijo, SIGINT);
    };
    const prueba::ResultadoProceso r =
        prueba::ejecutar(kPrlimit, {"prlimit", "--nofile=" + std::to_string(limite), root_ / "bin/kordlv"},
                         root_ / "bin", 60, detener);
    ASSERT_TRUE(r.terminado);
    if (r.error.find("No es posible iniciar el servicio") == std::string::npos) continue;
    ++vistos;
    EXPECT_EQ(255, r.estado) << r.error;
    EXPECT_THAT(prueba::leer_archivo(root_ / "log/KORDLV.log"),
                HasSubstr("==>No es posible iniciar el servicio\n"));
  }
  EXPECT_GT(vistos, 0) << "no limit reached the hand-over to the service manager";
}

}  // namespace
