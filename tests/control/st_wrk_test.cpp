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
  ASSERT_GE(lineas.size(), 2u);
  EXPECT_THAT(lineas[lineas.size() - 2], EndsWith("==>CERRANDO LOG"));
  EXPECT_THAT(lineas.back(), HasSubstr("*** FIN("));
}

// Until start-up opens it there is no log: the state starts clear, and
// destroying it then writes nothing anywhere.
TEST(StWrk, NoLogMeansNothingIsWrittenAndNothingFails) {
  prueba::CapturaStderr captura;
  {
    st_wrk estado;
    EXPECT_EQ(nullptr, estado.log);
    EXPECT_FALSE(estado.stop);
    EXPECT_FALSE(estado.fuerahorario);
    EXPECT_FALSE(estado.encriptar);
    EXPECT_FALSE(estado.respuesta_sesion);
    EXPECT_FALSE(estado.hay_clave_sesion());
  }
  EXPECT_EQ("", captura.texto());
}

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
  prueba::escribir_archivo(root / "log/KORDLV.log", "***    FECHA DE PROCESO 01/01/2020    ***\n");
  {
    st_wrk estado;
    estado.set_build("Jun 28 2024", "10:58:51");
    estado.set_log(NUB::crear_log("KORDLV", "log", "KORROOTDIR", 10, 2));
    estado.set_parametros("PARAMETROS [KORDLV] \n   VERSION=[x] \n ");
    estado.log->log(0, "rota\n");
  }
  const std::string texto = prueba::leer_archivo(root / "log/KORDLV.log");
  EXPECT_THAT(texto,
              HasSubstr("BUILD-DATE [Jun 28 2024-10:58:51]\nPARAMETROS [KORDLV] \n   VERSION=[x] \n  \n"));
}

TEST(StWrk, SessionKeyIsSeenWholeOrNotAtAllAndOnlyOnce) {
  st_wrk estado;
  unsigned char leida[st_wrk::kClave + 1];
  EXPECT_FALSE(estado.clave_sesion(leida));
  EXPECT_FALSE(estado.hay_clave_sesion());

  unsigned char primera[st_wrk::kClave];
  unsigned char segunda[st_wrk::kClave];
  std::memset(primera, 0x5A, sizeof primera);
  std::memset(segunda, 0x11, sizeof segunda);
  std::thread lector([&estado] {
    unsigned char vista[st_wrk::kClave + 1];
    while (!estado.clave_sesion(vista)) std::this_thread::yield();
    for (size_t i = 0; i < st_wrk::kClave; ++i) ASSERT_EQ(0x5A, vista[i]);
  });
  estado.set_clave_sesion(primera);
  lector.join();
  estado.set_clave_sesion(segunda);  // a later session keeps the first key
  ASSERT_TRUE(estado.clave_sesion(leida));
  EXPECT_EQ(0, std::memcmp(primera, leida, st_wrk::kClave));
  EXPECT_EQ(0, leida[st_wrk::kClave]);
}

}  // namespace
