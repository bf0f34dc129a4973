// Tests of the process initialisation and the control task's start, in
// process, with an agent state of their own.
#include "service/Process.h"

#include <filesystem>
#include <optional>
#include <string>

#include <ace/Reactor.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/prueba.h"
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
                               root_ / "bin" + "\n"));
  EXPECT_THAT(error, HasSubstr("Iniciando...\nsetDebug=15\nFIN INICIALIZA\n"));
  ASSERT_NE(nullptr, estado_.log);
  EXPECT_EQ(root_ / "log/KORDLV.log", estado_.log->ruta());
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
                               "Process::inicializa=>KORDLV.cfg," + root_ / "no-such-root/bin" + "\n"));
}

// The control task's start: defaults, secrets and listing in place, the
// listing logged at level 0 whatever the threshold.
TEST_F(ProcessTest, ControlTaskSettlesTheSettings) {
  configurar("[KORDLV]\nDEBUG=0\nPREFIJO_CLAVE=Zq7#Wk2pX\n");
  ASSERT_EQ(0, inicializar(false));
  estado_.set_verinfo("version-de-prueba");
  estado_.stop = true;
  {
    prueba::CapturaStderr captura;
    EXPECT_EQ(0, servicio_.svc());
    EXPECT_EQ("::svc\n", captura.texto());
  }
  EXPECT_FALSE(estado_.stop);
  EXPECT_EQ("Zq7#Wk2pX", estado_.prefijo_clave());
  EXPECT_THAT(estado_.parametros(),
              ::testing::StartsWith("PARAMETROS [KORDLV] \n  VERSION=[version-de-prueba] \n"));
  EXPECT_EQ("1", estado_.cfg.get("KORDLV", "TEST"));  // the defaults are in
  EXPECT_THAT(texto_log(), HasSubstr("==>" + estado_.parametros()));
}

// A stop request sets `stop` at once and wakes the control task's reactor,
// which hands it to handle_exception.
TEST_F(ProcessTest, StopRequestReachesTheReactor) {
  configurar("[KORDLV]\nDEBUG=1\n");
  ASSERT_EQ(0, inicializar(false));
  {
    prueba::CapturaStderr silencio;
    ASSERT_EQ(0, servicio_.svc());
  }
  servicio_.handle_control(2);  // not a stop request
  EXPECT_FALSE(estado_.stop);
  servicio_.handle_control(plataforma::kControlDetener);
  EXPECT_TRUE(estado_.stop);
  estado_.stop = false;
  ACE_Time_Value limite(10);
  ASSERT_GE(ACE_Reactor::instance()->handle_events(limite), 1);
  EXPECT_TRUE(estado_.stop);
  const std::string log = texto_log();
  EXPECT_THAT(log, HasSubstr("==>Service control stop requested\n"));
  EXPECT_THAT(log, HasSubstr("==>ERROR: exception -> deteniendo el servicio\n"));
}

}  // namespace
