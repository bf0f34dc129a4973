// Tests of the session counter another process sees through its file.
#include "support/st_share_memory_server.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/estado_prueba.h"
#include "common/prueba.h"

namespace {

// What another process reads: the first byte of the file.
char flag(const std::string& ruta) {
  const std::string contenido = prueba::leer_archivo(ruta);
  return contenido.empty() ? '?' : contenido[0];
}

// The flag follows the count of standing sessions; a stale file from an
// earlier run is replaced; the counter's end deletes the file.
TEST(SesionesCompartidas, TheFlagFollowsStandingSessionsAndTheFileGoesAtTheEnd) {
  prueba::EstadoPrueba prueba;
  // A root longer than any fixed area: the path is built whole.
  const std::string raiz = prueba.raiz() + "/" + std::string(200, 'r');
  std::filesystem::create_directories(raiz + "/data");
  prueba::escribir_archivo(raiz + "/data/sesiones.dat", "stale content of an earlier run");
  {
    NUBKOR::st_share_memory_server contador(raiz, prueba.estado());
    ASSERT_TRUE(contador.mapeado());
    EXPECT_EQ(std::filesystem::path(raiz + "/data/sesiones.dat"), std::filesystem::path(contador.ruta()));
    EXPECT_EQ(std::string(NUBKOR::st_share_memory_server::kLargoArea, '\0'),
              prueba::leer_archivo(contador.ruta()));
    contador.sesion(false);  // never below 0
    EXPECT_EQ(0, contador.cantidad());
    contador.sesion(true);
    contador.sesion(true);
    EXPECT_EQ('\1', flag(contador.ruta()));
    contador.sesion(false);
    EXPECT_EQ('\1', flag(contador.ruta()));
    contador.sesion(false);
    EXPECT_EQ('\0', flag(contador.ruta()));
    EXPECT_EQ(0, contador.eliminar());
    EXPECT_FALSE(prueba::existe(raiz + "/data/sesiones.dat"));
  }
  const std::string log = prueba.log();
  EXPECT_NE(std::string::npos, log.find("==>cantidad de sesiones establecidas=2\n"));
  EXPECT_NE(std::string::npos, log.find("==>   encendiendo flag de vinculo\n"));
  EXPECT_NE(std::string::npos, log.find("==>   limpiando flag de vinculo\n"));
}

// A root without its data folder gets one.
TEST(SesionesCompartidas, AMissingDataFolderIsMade) {
  prueba::EstadoPrueba prueba;
  NUBKOR::st_share_memory_server contador(prueba.raiz(), prueba.estado());
  EXPECT_TRUE(contador.mapeado());
  EXPECT_TRUE(prueba::existe(prueba.raiz() + "/data/sesiones.dat"));
}

}  // namespace
