// Tests of the process initialisation and the control task's start, in
// process, with an agent state of their own.
#include "service/Process.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <ace/Reactor.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/prueba.h"
#include "platform/archivos.h"
#include "service/Service_.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class ProcessTest : public ::testing::Test {
 protected:
  ProcessTest() : anterior_(std::filesystem::current_path()) {
    std::filesystem::create_directories(root_ / "bin");
    estado_.seccion = "KORDLV";
  }
  ~ProcessTest() override {
    std::filesystem::current_path(anterior_);
    NUB::nubLog* log = estado_.log;
    estado_.set_log(nullptr);
    delete log;
  }

  void configurar(const std::string& contenido) {
    prueba::escribir_archivo(root_ / "bin/KORDLV.cfg", contenido);
  }

  int inicializar(bool solo_config, std::string* error = nullptr) {
    prueba::CapturaStderr captura;
    const int rc = process_.inicializa("KORDLV.cfg", "KORDLV", solo_config);
    const std::string texto = captura.texto();
    if (error != nullptr) *error = texto;
    return rc;
  }

  std::string texto_log() {
    estado_.log->cierralog();
    return prueba::leer_archivo(root_ / "log/KORDLV.log");
  }

  std::filesystem::path anterior_;
  prueba::DirectorioTemporal root_;
  prueba::VariableEntorno raiz_{"KORROOTDIR", root_.ruta()};
  prueba::VariableEntorno sin_proceso_{"PROCESS_ID", std::nullopt};
  st_wrk estado_;
  Service_ servicio_{estado_};
  Process process_{estado_, servicio_};
};

TEST_F(ProcessTest, InitialisationMovesToTheRootLoadsTheFileAndOpensTheLog) {
  configurar("[KORDLV]\nDEBUG=15\nLOGBUF=1\n");
  std::string error;
  ASSERT_EQ(0, inicializar(false, &error));
  EXPECT_EQ(std::filesystem::canonical(root_.ruta()), std::filesystem::current_path());
  EXPECT_THAT(error, HasSubstr("Nuevo directorio=>" + root_.ruta() + "\nProcess::inicializa=>KORDLV.cfg," +
                               plataforma::unir_ruta(root_.ruta(), "bin") + "\n"));
  EXPECT_THAT(error, HasSubstr("Iniciando...\nsetDebug=15\nFIN INICIALIZA\n"));
  ASSERT_NE(nullptr, estado_.log);
  // Compared as paths: on Windows the log names its folder with '/'.
  EXPECT_EQ(std::filesystem::path(root_ / "log/KORDLV.log"), std::filesystem::path(estado_.log->ruta()));
  EXPECT_EQ(15, estado_.log->nivel());
  EXPECT_EQ(1, estado_.log->tipo_buffer());
  EXPECT_EQ("15", estado_.cfg.get("KORDLV", "DEBUG"));
}

// The log settings are read before any default is written: a file without
// them gives threshold 0 and mode 2.
TEST_F(ProcessTest, LogSettingsMissingFromTheFile) {
  configurar("[KORDLV]\n");
  ASSERT_EQ(0, inicializar(false));
  ASSERT_NE(nullptr, estado_.log);
  EXPECT_EQ(0, estado_.log->nivel());
  EXPECT_EQ(2, estado_.log->tipo_buffer());
  const std::string log = texto_log();
  EXPECT_THAT(log, HasSubstr("==>setDebug=99\n"));  // written at 1 while the threshold was 99
  EXPECT_THAT(log, HasSubstr("==>Iniciando...\n"));
  EXPECT_THAT(log, Not(HasSubstr("setDebug=0")));  // written at 1 once the threshold was 0
}

TEST_F(ProcessTest, ConfigurationOnlyOpensNoLog) {
  configurar("[KORDLV]\nDEBUG=10\n");
  ASSERT_EQ(0, inicializar(true));
  EXPECT_EQ(nullptr, estado_.log);
  EXPECT_EQ("10", estado_.cfg.get("KORDLV", "DEBUG"));
  EXPECT_FALSE(prueba::existe(root_ / "log"));
}

TEST_F(ProcessTest, UnreachableRootIsReportedAndIgnored) {
  prueba::VariableEntorno otra("KORROOTDIR", root_ / "no-such-root");
  std::string error;
  EXPECT_EQ(-1, inicializar(true, &error));
  EXPECT_THAT(error, HasSubstr("ERROR: cambiando de directorio=>KORDLV.cfg," + root_ / "no-such-root" + "\n" +
                               "Process::inicializa=>KORDLV.cfg," + plataforma::unir_ruta(root_ / "no-such-root", "bin") + "\n"));
}

// The control task runs the agent on its own thread as the service manager
// would: the settings are settled first (the listing at level 0 whatever the
// threshold), then it waits in its event loop; a stop request wakes the
// reactor (handle_exception), and the shutdown runs in order. The system
// shutting down stops it as a stop request does.
class ControlTask : public ProcessTest, public ::testing::WithParamInterface<int> {};

TEST_P(ControlTask, SettlesTheSettingsRunsAndStopsInOrder) {
  configurar(
      "[KORDLV]\nDEBUG=10\nPREFIJO_CLAVE=Zq7#Wk2pX\nSTARTTIME=00:00:00\nENDTIME=23:59:59\n"
      "TYPESOURCE_1=9\nTYPESOURCE_2=9\nTYPESOURCE_3=9\n");
  ASSERT_EQ(0, inicializar(false));
  estado_.set_verinfo("version-de-prueba");
  std::thread control([this] {
    prueba::CapturaStderr silencio;
    servicio_.svc();
  });
  const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (prueba::leer_archivo(root_ / "log/KORDLV.log").find("RControl::handle_events...[stop=0]") ==
         std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), fin) << "the event loop was not reached";
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(std::filesystem::exists(root_ / "data/sesiones.dat"));
  servicio_.handle_control(2);  // not a stop request
  EXPECT_FALSE(estado_.stop);
  servicio_.handle_control(GetParam());
  control.join();
  EXPECT_TRUE(estado_.stop);
  EXPECT_EQ(0, estado_.codigo_salida());
  EXPECT_FALSE(std::filesystem::exists(root_ / "data/sesiones.dat"));
  EXPECT_EQ("Zq7#Wk2pX", estado_.prefijo_clave());
  EXPECT_THAT(estado_.parametros(),
              ::testing::StartsWith("PARAMETROS [KORDLV] \n  VERSION=[version-de-prueba] \n"));
  EXPECT_EQ("1", estado_.cfg.get("KORDLV", "TEST"));  // the defaults are in
  const std::string log = texto_log();
  EXPECT_THAT(log, HasSubstr("==>" + estado_.parametros()));
  const char* const kOrden[] = {"==>Iniciando:KORDLV\n",
                                "==>Horario - desde-hasta [0-86399]...",
                                "==>valor tiporol y rol 9, G \n",
                                "==>iniciando writer size 0 ...\n",
                                "==> ... OK\n",
                                "==>Service control stop requested\n",
                                "==>ERROR: exception -> deteniendo el servicio\n",
                                "==>Esperando Threads...\n",
                                "==>Deteniendo to-host queue (0)...\n",
                                "==>Deteniendo Escuchas ...\n",
                                "==>Eliminando Escuchas ...\n",
                                "==>Shutting down\n"};
  size_t desde = 0;
  for (const char* linea : kOrden) {
    const size_t donde = log.find(linea, desde);
    EXPECT_NE(std::string::npos, donde) << linea;
    if (donde != std::string::npos) desde = donde;
  }
}

INSTANTIATE_TEST_SUITE_P(StopOrShutdown, ControlTask,
                         ::testing::Values(plataforma::kControlDetener, plataforma::kControlApagar));

// The control task on its own thread with the clock in the test's hands;
// stopped (if it has not ended) when the test ends.
class ControlConReloj : public ProcessTest {
 protected:
  ~ControlConReloj() override {
    if (control_.joinable()) {
      servicio_.handle_control(plataforma::kControlDetener);
      control_.join();
    }
  }

  void correr(const std::string& configuracion, long hora) {
    configurar(configuracion);
    ASSERT_EQ(0, inicializar(false));
    hora_ = hora;
    servicio_.set_hora([this] { return hora_.load(); });
    control_ = std::thread([this] {
      prueba::CapturaStderr silencio;
      resultado_ = servicio_.svc();
    });
  }

  bool esperar_log(const std::string& texto) {
    const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (prueba::leer_archivo(root_ / "log/KORDLV.log").find(texto) == std::string::npos) {
      if (std::chrono::steady_clock::now() > fin) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  std::atomic<long> hora_{0};
  std::atomic<int> resultado_{-99};
  std::thread control_;
};

// Started at noon with an overnight window (18:00 to 06:00), the agent
// waits until 18:00 (21600 seconds) and then starts its connections.
TEST_F(ControlConReloj, AnOvernightWindowOpensAtItsStartAfterTheWait) {
  correr("[KORDLV]\nDEBUG=10\nSTARTTIME=18:00:00\nENDTIME=06:00:00\nTYPESOURCE_1=9\nTYPESOURCE_2=9\n"
         "TYPESOURCE_3=9\n",
         12 * 3600);
  ASSERT_TRUE(esperar_log("==>Fuera del horario a dormir 21600 segundos\n"));
  hora_ = 18 * 3600;
  EXPECT_TRUE(esperar_log("==>RControl::handle_events...[stop=0]")) << "the wait did not end at the start";
  servicio_.handle_control(plataforma::kControlDetener);
  control_.join();
  EXPECT_EQ(0, resultado_.load());
  EXPECT_THAT(texto_log(), HasSubstr("==>Horario - desde-hasta [64800-21600]..."));
}

// A window whose start is its end is refused at once with a level-0 line
// naming both settings (the threshold is 0), and the agent ends as a failed
// start does.
TEST_F(ControlConReloj, AWindowWhoseStartIsItsEndIsRefused) {
  correr("[KORDLV]\nDEBUG=0\nSTARTTIME=09:00:00\nENDTIME=09:00:00\nTYPESOURCE_1=9\nTYPESOURCE_2=9\n"
         "TYPESOURCE_3=9\n",
         12 * 3600);
  ASSERT_TRUE(esperar_log("==>ERROR: horario sin duracion, STARTTIME=09:00:00 y ENDTIME=09:00:00 son la "
                          "misma hora\n"))
      << "the window was not refused";
  control_.join();
  EXPECT_EQ(Service_::kFalloArranque, resultado_.load());
  EXPECT_EQ(Service_::kFalloArranque, estado_.codigo_salida());
}

// A stop requested before the control task runs (the stop handlers exist
// from before it starts) is not forgotten: no connection starts, no event
// loop runs, and the agent ends in order with 0 at once.
TEST_F(ProcessTest, AStopRequestedBeforeTheControlTaskRunsEndsTheAgentAtOnce) {
  configurar(
      "[KORDLV]\nDEBUG=10\nSTARTTIME=00:00:00\nENDTIME=23:59:59\nTYPESOURCE_1=9\nTYPESOURCE_2=9\nTYPESOURCE_"
      "3=9\n");
  ASSERT_EQ(0, inicializar(false));
  servicio_.handle_control(plataforma::kControlDetener);
  std::atomic<bool> terminado{false};
  int rc = -1;
  std::thread control([&] {
    prueba::CapturaStderr silencio;
    rc = servicio_.svc();
    terminado = true;
  });
  const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!terminado && std::chrono::steady_clock::now() < fin)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const bool a_tiempo = terminado;
  if (!a_tiempo)
    servicio_.handle_control(plataforma::kControlDetener);  // the stop was forgotten: end the test's agent
  control.join();
  EXPECT_TRUE(a_tiempo) << "the control task ran on after a stop requested before it started";
  EXPECT_EQ(0, rc);
  const std::string log = texto_log();
  EXPECT_THAT(log, Not(HasSubstr("RControl::handle_events")));
  EXPECT_THAT(log, Not(HasSubstr("iniciando writer size")));
  EXPECT_THAT(log, HasSubstr("==>Shutting down\n"));
}

// A listener or a start-up writer that cannot start ends the agent before
// its event loop, in order, with a result that is not 0: under the service
// manager it becomes the service's exit code, so the failure shows.
class ArranqueFallido : public ProcessTest {
 protected:
  struct Escucha : interface_Client_Accept {
    explicit Escucha(int rc) : rc_(rc) {}
    int close() override { return 0; }
    int iniciar() override { return rc_; }
    void terminar_sesiones() override {}
    int rc_;
  };
  struct Writer : interface_Writers {
    explicit Writer(int rc) : rc_(rc) {}
    int iniciar() override { return rc_; }
    int detener() override { return 0; }
    int rc_;
  };
  // The connections' tasks start (0) or fail (-1) as told.
  class Servicio : public Service_ {
   public:
    Servicio(st_wrk& estado, int escucha, int writer) : Service_(estado), escucha_(escucha), writer_(writer) {}

   protected:
    Conexion crear_conexion(int, int, short, ACE_Reactor*) override {
      Conexion conexion;
      conexion.escucha.reset(new Escucha(escucha_));
      conexion.writer.reset(new Writer(writer_));
      return conexion;
    }

   private:
    int escucha_;
    int writer_;
  };
};

TEST_F(ArranqueFallido, EndsTheAgentInOrderWithTheResultOfAFailedStart) {
  const struct {
    const char* nombre;
    int escucha;
    int writer;
    const char* linea;
  } kCasos[] = {
      {"escucha", -1, 0, "==>ERROR: problemas iniciando escuchas\n"},
      {"writer", 0, -1, "==>ERROR: problemas iniciando to-host-writer\n"},
  };
  configurar("[KORDLV]\nDEBUG=10\nSTARTTIME=00:00:00\nENDTIME=23:59:59\nCONEXIONES=1\nTYPESOURCE_1=0\n");
  ASSERT_EQ(0, inicializar(false));
  for (const auto& caso : kCasos) {
    SCOPED_TRACE(caso.nombre);
    st_wrk estado;
    estado.seccion = "KORDLV";
    estado.cfg.load("KORDLV.cfg", (root_ / "bin").c_str());
    estado.set_log(NUB::crear_log(caso.nombre, "log", "KORROOTDIR", 99, 1));
    ASSERT_NE(nullptr, estado.log);
    estado.log->set_nivel(10);
    Servicio servicio(estado, caso.escucha, caso.writer);
    int rc = 0;
    {
      prueba::CapturaStderr silencio;
      rc = servicio.svc();
    }
    EXPECT_EQ(Service_::kFalloArranque, rc);
    EXPECT_EQ(Service_::kFalloArranque, estado.codigo_salida());
    estado.log->cierralog();
    const std::string log = prueba::leer_archivo(root_ / ("log/" + std::string(caso.nombre) + ".log"));
    const size_t fallo = log.find(caso.linea);
    EXPECT_NE(std::string::npos, fallo);
    EXPECT_EQ(std::string::npos, log.find("RControl::handle_events...[stop=0]"));  // no event loop
    EXPECT_NE(std::string::npos, log.find("==>Shutting down\n", fallo));
    EXPECT_FALSE(std::filesystem::exists(root_ / "data/sesiones.dat"));
    NUB::nubLog* log_estado = estado.log;
    estado.set_log(nullptr);
    delete log_estado;
  }
}

}  // namespace
