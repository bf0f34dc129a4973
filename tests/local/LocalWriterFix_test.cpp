// Tests of the Fix-kind local writer serving a real loopback client, fed
// through cola_local; blocks are built with system zlib.
#include "local/LocalWriterFix.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/campos_prueba.h"
#include "local/escritor_prueba.h"

namespace {

using prueba::bloque;
using prueba::comprimir_zlib;
using prueba::registro;
using ::testing::HasSubstr;
using ::testing::Not;

class EscritorFix : public prueba::EscritorPrueba {
 protected:
  void abrir_escritor() {
    abrir(nuevo<LocalWriterFix>(3, &host_, &host_, 0, 0, "KORDLV", nullptr, 0, prueba_.estado(), tiempos_,
                                &hilos_, nullptr));
  }
  std::string nombre() const override { return "LocalWriterFix" + std::to_string(puerto_); }

  size_t veces(const std::string& texto) const {
    const std::string log = prueba_.log();
    size_t n = 0;
    for (size_t i = log.find(texto); i != std::string::npos; i = log.find(texto, i + 1)) ++n;
    return n;
  }
};

TEST_F(EscritorFix, ADecompressedBlockOfThreeRecordsBecomesThreeWrites) {
  abrir_escritor();
  const std::string r1 = registro(100, 'A'), r2 = registro(250, 'B'), r3 = registro(40, 'C');
  poner(bloque(kBloqueComprimido, comprimir_zlib(r1 + r2 + r3)));
  // Kind 2 is only decompressed on a Fix-kind connection.
  poner(bloque(kBloqueCifrado, comprimir_zlib(r2)));
  const std::string fix =
      "8=FIX.4.4\x01"
      "9=5\x01"
      "35=0\x01"
      "10=123\x01";
  poner(fix);
  const std::string esperado = r1 + r2 + r3 + r2 + fix;
  EXPECT_EQ(esperado, leer(esperado.size()));
  colgar();
  esperar_fin();
  EXPECT_EQ(4u, veces(nombre() + "::svc()=>data descomp 5 bytes ("));
  const std::string log = prueba_.log();
  EXPECT_THAT(log, HasSubstr(nombre() + "::svc()=>data descomp 5 bytes (100),((5)) 390\n"));
  EXPECT_THAT(log, HasSubstr(nombre() + "::Svc() info DESENCRIPCION OK length antes"));
  EXPECT_THAT(log, HasSubstr(nombre() + "::Svc() data sin comprimir\n"));
  EXPECT_THAT(log, HasSubstr(nombre() + "::svc()=>iniciando con High 40960000 Bytes\n"));
  EXPECT_THAT(log, Not(HasSubstr("TCP_KEEPALIVE=")));
  EXPECT_THAT(log, HasSubstr("LocalReaderFix" + std::to_string(puerto_) + "::svc()\n"));
  EXPECT_THAT(log, HasSubstr(nombre() + "::svc()=>FIN"));
}

TEST_F(EscritorFix, ARecordRunningPastTheDecompressedDataEndsTheSplitNotTheWriter) {
  abrir_escritor();
  const std::string r1 = registro(100, 'A'), r2 = registro(300, 'B'), r3 = registro(70, 'C');
  poner(bloque(kBloqueComprimido, comprimir_zlib(r1 + r2.substr(0, 30))));
  poner(r3);
  EXPECT_EQ(r1 + r3, leer(r1.size() + r3.size()));
  colgar();
  esperar_fin();
  EXPECT_THAT(
      prueba_.log(),
      HasSubstr(nombre() +
                "::svc()=>ERROR LARGO DE REGISTRO 300 EXCEDE LO DESCOMPRIMIDO indice=100 resto=30\n"));
}

// Every length field of the shared table among the decompressed records
// of a block: with 4 EBCDIC digits every record is written; with any other
// field the records before it are written, nothing of it or after it, and
// the connection ends with the damaged-unit line.
class EscritorFixCampos : public EscritorFix, public ::testing::WithParamInterface<prueba::CampoLargo> {};

TEST_P(EscritorFixCampos, OnlyFourEbcdicDigitsMakeALength) {
  abrir_escritor();
  const std::string antes = registro(30, 'B');
  const std::string unidad = prueba::unidad_con_campo(GetParam());
  comprobar_campo(GetParam(), "", antes + unidad + registro(40, 'C'), unidad, antes);
}

INSTANTIATE_TEST_SUITE_P(Campos, EscritorFixCampos, ::testing::ValuesIn(prueba::campos_largo()),
                         prueba::nombre_campo);

TEST_F(EscritorFix, WhenTheTradingWindowClosesTheWriterEndsAfterTheNextMessage) {
  abrir_escritor();
  prueba_.estado().fuerahorario = true;
  const std::string r = registro(80, 'A');
  poner(r);
  EXPECT_EQ(r, leer_hasta_fin());
  esperar_fin();
  EXPECT_THAT(prueba_.log(), Not(HasSubstr("DESCONECTANDO")));
}

}  // namespace
