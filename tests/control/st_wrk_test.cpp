// Tests of the shared agent state.
#include "control/st_wrk.h"

#include <cstring>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/prueba.h"

namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

// The state closes its log when destroyed, so the inner block must end before the file is read.
TEST(StWrk, DestructionWritesCerrandoLogRightBeforeTheClosingLine) {
  prueba::DirectorioTemporal root;
  prueba::VariableEntorno raiz("KORROOTDIR", root.ruta());
  prueba::CapturaStderr silencio;
  {
    st_wrk estado;
    estado.set_log(NUB::crear_log("KORDLV", "log", "KORROOTDIR", 10, 2));
    estado.log->log(0, "trabajando\n");
  }
  const auto lineas = prueba::lineas(prueba::leer_archivo(root / "log/KORDLV.log"));
  // Fatal on purpose: with fewer than two lines, size() - 2 would wrap around and index far
  // outside the vector.
  ASSERT_GE(lineas.size(), 2u);
  EXPECT_THAT(lineas[lineas.size() - 2], EndsWith("==>CERRANDO LOG"));
  EXPECT_THAT(lineas.back(), HasSubstr("*** FIN("));
}

// Until start-up opens it there is no log: the state starts clear, and
// destroying it then writes nothing anywhere.
TEST(StWrk, NoLogMeansNothingIsWrittenAndNothingFails) {
  // Captures from before the state exists until after it is destroyed, so output from the
  // destructor would show as well.
  prueba::CapturaStderr captura;
  {
    st_wrk estado;
    EXPECT_EQ(nullptr, estado.log);
    EXPECT_FALSE(estado.stop);
    EXPECT_FALSE(estado.fuerahorario);
    EXPECT_EQ(0, estado.codigo_salida());
  }
  EXPECT_EQ("", captura.texto());
}

// Text that is too long is shortened, not refused: the first 299 of 500 characters remain, and
// 7999 of 9000.
TEST(StWrk, TextsAreCutCleanlyAtTheirAreas) {
  st_wrk estado;
  estado.set_verinfo(std::string(500, 'v'));
  estado.set_parametros(std::string(9000, 'p'));
  EXPECT_EQ(std::string(299, 'v'), estado.verinfo());
  EXPECT_EQ(std::string(7999, 'p'), estado.parametros());
}

TEST(StWrk, ClockSnapshotHasConsistentDerivedFields) {
  st_wrk estado;
  estado.actualizar_reloj();
  // One copy serves all the checks, so the fields belong to the same instant. For example, 28 June
  // 2024 at 10:58:51 gives fecha 20240628 and hhmmss 105851.
  const Reloj r = estado.reloj();
  EXPECT_EQ(r.anio * 10000 + r.mes * 100 + r.dia, r.fecha);
  EXPECT_EQ(r.hora * 10000 + r.minuto * 100 + r.segundo, r.hhmmss);
  EXPECT_EQ(r.microsegundos / 1000, r.milisegundos);
  EXPECT_GE(r.mes, 1);
  EXPECT_LE(r.mes, 12);
}

TEST(StWrk, RotationHeaderComesFromTheState) {
  prueba::DirectorioTemporal root;
  prueba::VariableEntorno raiz("KORROOTDIR", root.ruta());
  prueba::CapturaStderr silencio;
  std::filesystem::create_directories(root / "log");
  // A log left with a past processing date is what makes the new one rotate.
  prueba::escribir_archivo(root / "log/KORDLV.log", "***    FECHA DE PROCESO 01/01/2020    ***\n");
  {
    st_wrk estado;
    estado.set_build("Jun 28 2024", "10:58:51");
    estado.set_log(NUB::crear_log("KORDLV", "log", "KORROOTDIR", 10, 2));
    // Set after the log is attached and still expected in the header, so the header must use the
    // state's text as it stands when written.
    estado.set_parametros("PARAMETROS [KORDLV] \n   VERSION=[x] \n ");
    estado.log->log(0, "rota\n");
  }
  const std::string texto = prueba::leer_archivo(root / "log/KORDLV.log");
  EXPECT_THAT(texto,
              HasSubstr("BUILD-DATE [Jun 28 2024-10:58:51]\nPARAMETROS [KORDLV] \n   VERSION=[x] \n  \n"));
}

// A worker that must end the agent records the code, sets stop and wakes
// the control task; the first code asked for is the one the process ends
// with.
TEST(StWrk, EndRequestSetsStopWakesTheControlTaskAndKeepsTheFirstCode) {
  st_wrk estado;
  int despertares = 0;
  estado.set_despertar([&despertares] { ++despertares; });
  estado.pedir_fin(-1);
  EXPECT_TRUE(estado.stop);
  EXPECT_EQ(-1, estado.codigo_salida());
  // A later request cannot replace the code, not even with 0, but it still wakes the control task,
  // hence the count of 2.
  estado.pedir_fin(0);
  EXPECT_EQ(-1, estado.codigo_salida());
  EXPECT_EQ(2, despertares);
  // With no callback set, a request must still go through and simply wake nobody.
  estado.set_despertar(nullptr);
  estado.pedir_fin(-1);
  EXPECT_EQ(2, despertares);
}

}  // namespace
