// Tests of the local writer serving a real loopback client, fed through
// cola_local as the host side feeds it; blocks are built with system zlib
// and OpenSSL.
#include "local/LocalWriter.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/campos_prueba.h"
#include "local/escritor_prueba.h"
#include "support/opciones_tcp.h"

namespace {

using prueba::bloque;
using prueba::comprimir_zlib;
using prueba::registro;
using ::testing::HasSubstr;
using ::testing::Not;

class Escritor : public prueba::EscritorPrueba {
 protected:
  LocalWriter* nuevo_escritor() {
    return nuevo<LocalWriter>(3, &host_, &host_, 0, 0, "KORDLV", nullptr, 1, prueba_.estado(), tiempos_,
                              &hilos_, nullptr);
  }
  void abrir_escritor() { abrir(nuevo_escritor()); }
  // Opens a writer whose queue already holds `mensajes` (HANGUP for an
  // empty text), so that no timing decides how its thread meets them.
  void abrir_con(const std::vector<std::string>& mensajes) {
    LocalWriter* escritor = nuevo_escritor();
    preparar(escritor);
    for (const std::string& m : mensajes) {
      if (m.empty()) {
        colgar();
      } else {
        poner(m);
      }
    }
    abrir(escritor);
  }
  std::string nombre() const override { return "LocalWriter" + std::to_string(puerto_); }

  void instalar_clave() {
    host_.sesion().set_encriptar(true);
    host_.sesion().set_clave(reinterpret_cast<const unsigned char*>(clave_.data()));
  }

  const std::string clave_ = prueba::clave_prueba();
};

TEST_F(Escritor, RecordsAndHostBlocksReachTheClientAsTheRecordsTheyCarry) {
  instalar_clave();
  abrir_escritor();
  const std::string r1 = registro(120, 'A'), r2 = registro(2000, 'B'), r3 = registro(45, 'C'),
                    r4 = registro(700, 'D');
  const std::string hb = prueba::latido_texto();
  const std::string cabeza_interna = prueba::campo(0) + std::string(1, kBloqueComprimido);
  const std::vector<std::string> mensajes = {
      r1,                                                  // a record
      bloque(kBloqueComprimido, comprimir_zlib(r2 + r3)),  // kind 1
      bloque(kBloqueComprimido, hb),                       // a heartbeat
      bloque(kBloqueEmpaquetado, comprimir_zlib(r4)),      // kind 3
      bloque(kBloqueCifrado, prueba::aes(clave_, cabeza_interna + comprimir_zlib(r3 + r1), true)),  // kind 2
      bloque(kBloqueCifrado, prueba::aes(clave_, hb, true)),  // an enciphered heartbeat
      r2,
  };
  for (const std::string& m : mensajes) poner(m);
  const std::string esperado = r1 + r2 + r3 + r4 + r3 + r1 + r2;
  EXPECT_EQ(esperado, leer(esperado.size()));
  colgar();
  esperar_fin();
  EXPECT_EQ("", leer_hasta_fin());

  EXPECT_EQ(puerto_, host_.id.load());
  const std::string log = prueba_.log();
  EXPECT_THAT(log, HasSubstr("LocalWriter::LocalWriter ROL=G\n"));
  EXPECT_THAT(log,
              HasSubstr("LocalWriter::open Connection from 127.0.0.1:" + std::to_string(puerto_) + " ROL=G"));
  EXPECT_THAT(log, HasSubstr("LocalWriter::svc()=>iniciando con High 40960000 Bytes\n"));
  EXPECT_THAT(log, HasSubstr("LocalWriter::open H="));
  EXPECT_THAT(log, HasSubstr("LocalReader" + std::to_string(puerto_) + "::svc()\n"));
  EXPECT_THAT(log, HasSubstr(nombre() + "=>latido DLV ...\n"));
  EXPECT_THAT(log, HasSubstr(nombre() + "::Svc() info DESENCRIPCION OK length antes"));
  EXPECT_THAT(log, HasSubstr(nombre() + "::Svc() info DESCOMPRESION OK length actual 2045\n"));
  EXPECT_THAT(log, HasSubstr(nombre() + "::svc()=>DESCONECTANDO\n"));
  EXPECT_THAT(log, HasSubstr(nombre() + "::svc()=>FIN"));
  EXPECT_THAT(log, HasSubstr(nombre() + "::~" + nombre() + " thr_count =0 ROL=G\n"));
  EXPECT_THAT(log, HasSubstr("clave len=32 sha256="));
  EXPECT_THAT(log, Not(HasSubstr(clave_.substr(0, 16))));
  EXPECT_THAT(log, Not(HasSubstr(prueba::hexa(clave_.substr(0, 8)))));
}

TEST_F(Escritor, AHangupEndsTheWriterEvenWithRecordsQueuedBehindIt) {
  const std::string r = registro(60, 'A');
  abrir_con({r, "", registro(80, 'B')});
  EXPECT_EQ(r, leer_hasta_fin());
  esperar_fin();
  // The reader was stopped: the host writer heard of it.
  EXPECT_EQ(READERERROR, host_.tomar()->msg_type());
  EXPECT_EQ(HANGUP, host_.tomar()->msg_type());
}

TEST_F(Escritor, WhenTheClientHasGoneTheWriterEndsAfterTheNextMessage) {
  abrir_escritor();
  cliente_.close();
  ASSERT_EQ(READERERROR, host_.tomar()->msg_type());
  ASSERT_EQ(HANGUP, host_.tomar()->msg_type());
  ASSERT_TRUE(esperar_fin_lector());
  poner(registro(60, 'A'));
  esperar_fin();
  EXPECT_THAT(prueba_.log(), HasSubstr(nombre() + "::svc()=>FIN"));
}

// A writer waiting for the session key gives up once its client has gone,
// rather than waiting for a key that can no longer serve anyone.
TEST_F(Escritor, TheKeyWaitEndsWithTheClient) {
  host_.sesion().set_encriptar(true);  // and no key yet
  abrir_escritor();
  poner(bloque(kBloqueCifrado, prueba::aes(clave_, registro(40, 'A'), true)));
  ASSERT_TRUE(prueba_.esperar_log("comparacion 0"));
  cliente_.close();
  esperar_fin();
  EXPECT_EQ(READERERROR, host_.tomar()->msg_type());
}

// Failed unpacking ends the connection; nothing of the block reaches the
// client, not even the whole records before a cut that fails.
TEST_F(Escritor, AnUnpackingErrorEndsTheConnection) {
  const struct {
    const char* nombre;
    std::string bloque;
    const char* linea;
  } kCasos[] = {
      {"damaged zlib", bloque(kBloqueComprimido, "no es zlib"), "::Svc() ERROR EN DESCOMPRESION\n"},
      {"larger than MMAX", bloque(kBloqueComprimido, comprimir_zlib(std::string(60000, 'x'))),
       "::Svc() ERROR EN DESCOMPRESION LARGO EXCESIVO 60000\n"},
      {"bad cipher", bloque(kBloqueCifrado, std::string(32, 'q')), "::Svc() ERROR EN DESENCRIPCION\n"},
      {"records that do not cut whole",
       bloque(kBloqueComprimido, comprimir_zlib(registro(100, 'B') + "\xF0\xF0")),
       "::svc()=>ERROR REGISTRO INCOMPLETO indice=100 resto=2\n"},
      {"a damaged head among the records",
       bloque(kBloqueEmpaquetado,
              comprimir_zlib(registro(100, 'B') + prueba::campo(3) + std::string(1, kBloqueComprimido))),
       "::svc()=>ERROR UNIDAD DANADA indice=100 cabecera=F0F0F0F301\n"},
  };
  instalar_clave();
  for (const auto& caso : kCasos) {
    SCOPED_TRACE(caso.nombre);
    abrir_escritor();
    const std::string r = registro(50, 'A');
    poner(r);
    poner(caso.bloque);
    poner_tras_fin(r);
    EXPECT_EQ(r, leer_hasta_fin());
    esperar_fin();
    EXPECT_THAT(prueba_.log(), HasSubstr(nombre() + caso.linea));
    cliente_.close();
    abierto_ = terminado_ = false;
  }
}

// Every length field of the shared table among the records of a host
// block: with 4 EBCDIC digits the block's records reach the client whole;
// with any other field the connection ends with the damaged-unit line and
// nothing of the block reaches the client.
class EscritorCampos : public Escritor, public ::testing::WithParamInterface<prueba::CampoLargo> {};

TEST_P(EscritorCampos, OnlyFourEbcdicDigitsMakeALength) {
  abrir_escritor();
  const std::string r = registro(50, 'A');
  const std::string unidad = prueba::unidad_con_campo(GetParam());
  comprobar_campo(GetParam(), r, registro(30, 'B') + unidad + registro(40, 'C'), unidad, r);
}

INSTANTIATE_TEST_SUITE_P(Campos, EscritorCampos, ::testing::ValuesIn(prueba::campos_largo()),
                         prueba::nombre_campo);

// A client that stops reading: each write limit without room leaves its
// line even at level 0 (records then go in gathered writes), and once the
// client reads again it gets every byte once, in order.
TEST_F(Escritor, AClientThatStopsReadingIsLoggedAtLevelZeroAndLosesNoByte) {
  prueba_.estado().log->set_nivel(0);
  prueba_.fijar("TCP_SNDBUF", "4096");
  tiempos_.limite_escritura = ACE_Time_Value(0, 50000);
  // All queued before the thread starts: they go in gathered writes.
  LocalWriter* escritor = nuevo_escritor();
  preparar(escritor);
  cola_->high_water_mark(64 * 1024 * 1024);
  std::string esperado;
  for (int i = 0; i < 400; ++i) {
    const std::string r = registro(5000 + i % 17, static_cast<char>('A' + i % 20));
    poner(r);
    esperado += r;
  }
  abrir(escritor);
  ASSERT_TRUE(prueba_.esperar_log(nombre() + "=>TIMEOUT EN ESCRITURA ..REINTENTANDO\n")) << prueba_.log();
  EXPECT_EQ(esperado, leer(esperado.size(), 30));
}

// Mode MCNG: records are gathered into blocks of the writer's own (kind 2
// when the session is enciphered); a host block passes through unchanged,
// after the records gathered before it.
class EscritorMcng : public Escritor, public ::testing::WithParamInterface<bool> {};

TEST_P(EscritorMcng, GathersRecordsIntoBlocksAndPassesHostBlocksThrough) {
  const bool cifrado = GetParam();
  prueba_.fijar("ROL", "MCNG");
  prueba_.fijar("TMAX", "60000");  // blocks go out when forced, not by the clock
  if (cifrado) instalar_clave();
  abrir_escritor();
  const std::string r1 = registro(300, 'A'), r2 = registro(400, 'B'), r3 = registro(500, 'C');
  const std::string del_host = bloque(kBloqueComprimido, comprimir_zlib(r3));
  poner(r1);
  poner(r2);
  poner(del_host);
  poner(r3);
  colgar();  // the end still sends what is gathered
  const std::vector<std::string> unidades = prueba::cortar(leer_hasta_fin());
  esperar_fin();
  ASSERT_EQ(3u, unidades.size());
  const char tipo = cifrado ? kBloqueCifrado : kBloqueComprimido;
  EXPECT_EQ(tipo, unidades[0][kLargoCampo]);
  EXPECT_EQ(r1 + r2, prueba::abrir_bloque(unidades[0], clave_));
  EXPECT_EQ(del_host, unidades[1]);
  EXPECT_EQ(tipo, unidades[2][kLargoCampo]);
  EXPECT_EQ(r3, prueba::abrir_bloque(unidades[2], clave_));
  const std::string log = prueba_.log();
  EXPECT_THAT(log, HasSubstr(nombre() + "::svc() esMCNG.\n"));
  EXPECT_THAT(log, HasSubstr(nombre() + "=>enviando comprimido\n"));
  EXPECT_THAT(log, Not(HasSubstr("ERROR EN CIFRADO")));
}

INSTANTIATE_TEST_SUITE_P(Cifrado, EscritorMcng, ::testing::Values(false, true));

// A deactivated queue ends an MCNG writer (it used to spin on the failed
// dequeue), and what it had gathered still reaches the client.
TEST_F(Escritor, McngEndsWhenItsQueueIsDeactivatedAfterSendingWhatItGathered) {
  prueba_.fijar("ROL", "MCNG");
  prueba_.fijar("TMAX", "60000");
  const std::string r1 = registro(300, 'A'), r2 = registro(400, 'B');
  abrir_con({r1, r2});
  ASSERT_TRUE(prueba_.esperar_log(nombre() + "::svc()=>copiado mb al bloque. len=700\n"));
  cola_->deactivate();
  const std::vector<std::string> unidades = prueba::cortar(leer_hasta_fin());
  esperar_fin();
  ASSERT_EQ(1u, unidades.size());
  EXPECT_EQ(r1 + r2, prueba::abrir_bloque(unidades[0], ""));
  EXPECT_THAT(prueba_.log(), HasSubstr(nombre() + "::svc()=>ERROR DECOLANDO"));
}

TEST_F(Escritor, McngBlocksOfRecordsThatDoNotCompressStillFitTheLengthField) {
  prueba_.estado().log->set_nivel(0);
  prueba_.fijar("ROL", "MCNG");
  prueba_.fijar("TMAX", "60000");
  abrir_escritor();
  std::string esperado;
  for (int i = 0; i < 12; ++i) {
    const std::string r = prueba::registro_aleatorio(2500 + i * 300, i);
    poner(r);
    esperado += r;
  }
  colgar();
  std::string recibido;
  for (const std::string& unidad : prueba::cortar(leer_hasta_fin())) {
    ASSERT_LE(unidad.size(), 9999u);
    ASSERT_TRUE(es_tipo_bloque(unidad[kLargoCampo]));
    recibido += prueba::abrir_bloque(unidad, "");
  }
  esperar_fin();
  EXPECT_EQ(esperado, recibido);
}

TEST_F(Escritor, McngSendsTheBlockWhenTheWindowRunsOut) {
  prueba_.fijar("ROL", "MCNG");
  const std::string r = registro(300, 'A') + registro(20, 'B');
  abrir_con({registro(300, 'A'), registro(20, 'B')});
  const std::string cabeza = leer(kCabeceraBloque);
  ASSERT_EQ(static_cast<size_t>(kCabeceraBloque), cabeza.size());
  const std::string resto = leer(static_cast<size_t>(largo_campo(cabeza.data()) - kCabeceraBloque));
  EXPECT_EQ(r, prueba::abrir_bloque(cabeza + resto, ""));
  EXPECT_TRUE(prueba_.esperar_log(nombre() + "::svc()=>supero el tiempo espera mmax.. To"));
}

}  // namespace
