// Tests of the host reader over a real loopback connection: the host's end
// is a plain socket, the client's local writer a stand-in queue. Packed
// blocks are built with system zlib and OpenSSL, the session key with
// OpenSSL's MD5.
#include "host/ReaderHost.h"

#include <chrono>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/campos_prueba.h"
#include "common/directorio_trabajo.h"
#include "common/estado_prueba.h"
#include "common/host_prueba.h"
#include "common/par_tcp.h"
#include "host/lector_prueba.h"
#include "local/bloques_prueba.h"
#include "local/host_doble.h"
#include "records/unidades.h"

namespace {

using prueba::ebcdic;
using prueba::HostPrueba;
using prueba::registro;
using ::testing::HasSubstr;
using ::testing::Not;

class Lector : public prueba::LectorPrueba<ReaderHost> {
 protected:
  Lector() : trabajo_(prueba_.raiz()) {
    prueba_.fijar("TMAX", "100");
    prueba_.fijar("MMAX", "50000");
    prueba_.fijar("TIME_QUEUE", "1");
  }

  void arrancar() { LectorPrueba::arrancar(7); }

  // The next message of the local writer's queue holds `esperado`.
  void esperar_datos(const std::string& esperado) {
    MbPtr mb = local_.tomar();
    ASSERT_TRUE(mb) << "nothing reached cola_local";
    ASSERT_EQ(DATOS, mb->msg_type());
    ASSERT_EQ(esperado, prueba::texto(mb));
  }

  // The reader has ended and hung the local writer up.
  void esperar_hangup() {
    MbPtr mb = local_.tomar();
    ASSERT_TRUE(mb) << "no HANGUP reached cola_local";
    EXPECT_EQ(HANGUP, mb->msg_type());
  }

  std::string dlv_id() const { return prueba::leer_archivo(prueba_.raiz() + "/DLV.id"); }

  prueba::DirectorioTrabajo trabajo_;
};

// Every complete unit goes to the local writer as soon as it has arrived,
// whatever its size and however the host's sends cut it; the rest waits.
TEST_F(Lector, EveryCompleteUnitIsForwardedAtOnceWhereverTheReadsCutTheStream) {
  arrancar();
  const std::vector<std::string> unidades = {registro(10, 'A'), registro(200, 'B'), registro(5, 'C'),
                                             prueba::bloque(kBloqueComprimido, "xyz"), registro(3000, 'D')};
  std::string flujo;
  for (const std::string& u : unidades) flujo += u;
  for (const size_t corte :
       {size_t{1}, size_t{4}, size_t{9}, size_t{10}, size_t{11}, size_t{214}, flujo.size() - 1}) {
    SCOPED_TRACE(corte);
    enviar(flujo.substr(0, corte));
    // The units whole in the first piece arrive before the rest is sent.
    size_t hecho = 0;
    size_t i = 0;
    for (; i < unidades.size() && hecho + unidades[i].size() <= corte; ++i) {
      esperar_datos(unidades[i]);
      hecho += unidades[i].size();
    }
    enviar(flujo.substr(corte));
    for (; i < unidades.size(); ++i) esperar_datos(unidades[i]);
  }
}

// A heartbeat is dropped wherever it sits in a receive, without taking the
// bytes carried before it or those after it; a one-byte receive is data.
TEST_F(Lector, HeartbeatsAreDroppedWhereverTheySitAndOneByteIsData) {
  arrancar();
  const std::string latido = prueba::latido_texto();
  const std::string a = registro(40, 'A');
  const std::string b = registro(60, 'B');
  enviar(a.substr(0, 17));
  enviar(a.substr(17) + latido + b);
  esperar_datos(a);
  esperar_datos(b);
  enviar(latido + a);
  esperar_datos(a);
  enviar(latido);
  enviar(latido + latido + b + latido);
  esperar_datos(b);
  // A packed block whose payload is a heartbeat is one too.
  enviar(prueba::bloque(kBloqueEmpaquetado, latido) + a);
  esperar_datos(a);
  for (char c : a) enviar(std::string(1, c));
  esperar_datos(a);
  EXPECT_TRUE(prueba_.esperar_log("ReaderHost7::svc()=>Respuesta al latido\n"));
  EXPECT_EQ(0u, local_.cola().message_count());
}

// The answer to the presentation is the first complete record of at least
// 42 bytes of type "0007", wherever it sits; it sets this session's flags,
// writes "DLV.id" and is forwarded. Later records are never answers.
TEST_F(Lector, TheAnswerIsTakenOnceWhereverItSitsAndLaterRecordsAreNeverAnswers) {
  arrancar();
  HostPrueba::Respuesta r;
  r.sesion = "0000123456";
  r.fecha = "261213";
  r.cifrado = 'N';
  const std::string respuesta = HostPrueba::respuesta(r);
  // A record of 31 bytes with "0007" at 27..30 is not the answer.
  std::string corto = ebcdic("0030" + std::string(23, 'X') + "0007");
  ASSERT_EQ(31u, corto.size());
  const std::string antes = registro(50, 'A');
  enviar(corto + antes + respuesta);
  esperar_datos(corto);
  esperar_datos(antes);
  esperar_datos(respuesta);
  EXPECT_TRUE(sesion_.respuesta());
  EXPECT_FALSE(sesion_.encriptar());
  EXPECT_EQ("0000123456", dlv_id());

  r.sesion = "9999999999";
  r.cifrado = 'S';
  const std::string otra = HostPrueba::respuesta(r);
  enviar(otra);
  esperar_datos(otra);
  EXPECT_FALSE(sesion_.encriptar());
  EXPECT_FALSE(sesion_.hay_clave());
  EXPECT_EQ("0000123456", dlv_id());
  const std::string log = prueba_.log();
  EXPECT_THAT(log, HasSubstr("ReaderHost7::Svc() respuesta msj 7  sesion 0000123456 \n"));
  EXPECT_THAT(log, HasSubstr("ReaderHost7::svc()=>Respuesta a msj 7 (0000123456)\n"));
  EXPECT_THAT(log, Not(HasSubstr("9999999999 \n")));
}

// An enciphered session derives its own key from its answer's date; its
// packed blocks are deciphered, unpacked and forwarded record by record,
// heartbeats inside dropped. The key never reaches the log.
TEST_F(Lector, EncipheredPackedBlocksUnpackUnderTheSessionsOwnKey) {
  arrancar();
  HostPrueba::Respuesta r;
  r.fecha = "261213";
  r.cifrado = 'S';
  const std::string clave = HostPrueba::clave_sesion("261213");
  const std::string a = registro(120, 'A');
  const std::string b = registro(300, 'B');
  const std::string c = registro(7, 'C');
  const std::string respuesta = HostPrueba::respuesta(r);
  enviar(respuesta + HostPrueba::bloque3(a + prueba::latido_texto() + b, clave) + c);
  esperar_datos(respuesta);
  esperar_datos(a);
  esperar_datos(b);
  esperar_datos(c);
  unsigned char leida[EstadoSesion::kClave + 1];
  ASSERT_TRUE(sesion_.clave(leida));
  EXPECT_EQ(clave, std::string(reinterpret_cast<const char*>(leida), EstadoSesion::kClave));
  EXPECT_TRUE(sesion_.encriptar());
  // A plain packed block of a plain session, for comparison, is the
  // LocalWriter's business; here a block that does not decipher ends the
  // session.
  enviar(HostPrueba::bloque3(a, HostPrueba::clave_sesion("261214")));
  esperar_hangup();
  const std::string log = prueba_.log();
  EXPECT_THAT(log, HasSubstr("ReaderHost7::Svc() ERROR EN DESENCRIPCION\n"));
  EXPECT_THAT(log, HasSubstr("clave len=32 sha256="));
  EXPECT_THAT(log, Not(HasSubstr(prueba::hexa(clave.substr(0, 8)))));
  EXPECT_THAT(log, Not(HasSubstr(prueba::hexa(clave.substr(0, 8), false))));
}

// `n` records of `largo` bytes.
std::string registros(int n, int largo) {
  std::string todos;
  for (int i = 0; i < n; ++i) todos += registro(largo, static_cast<char>('A' + i % 20));
  return todos;
}

// Whatever makes the host's stream unusable ends the session, with the
// local writer hung up, instead of stalling or dropping records silently.
// Of a packed block that cannot be unpacked whole nothing is forwarded.
TEST_F(Lector, UnusableInputEndsTheSession) {
  const struct {
    const char* nombre;
    std::string bytes;
    int reenviados;  // data messages before the HANGUP
    const char* linea;
  } kCasos[] = {
      {"block head shorter than itself",
       registro(20, 'A') + ebcdic("0003") + std::string(1, kBloqueComprimido), 1,
       "ReaderHost7::svc()=>ERROR UNIDAD DANADA indice=20 cabecera=F0F0F0F301\n"},
      {"packed block that does not inflate", prueba::bloque(kBloqueEmpaquetado, "not zlib at all"), 0,
       "ReaderHost7::Svc() ERROR EN DESCOMPRESION\n"},
      {"packed block larger than MMAX", HostPrueba::bloque3(registros(101, 500)), 0,
       "ReaderHost7::Svc() ERROR EN DESCOMPRESION LARGO EXCESIVO 50500\n"},
      {"packed block whose records do not cut whole", HostPrueba::bloque3(registro(100, 'A') + "\xF0\xF0"), 0,
       "ReaderHost7::svc()=>ERROR REGISTRO INCOMPLETO indice=100 resto=2\n"},
  };
  for (const auto& caso : kCasos) {
    SCOPED_TRACE(caso.nombre);
    arrancar();
    enviar(caso.bytes);
    MbPtr mb;
    int reenviados = 0;
    for (;;) {
      mb = local_.tomar();
      ASSERT_TRUE(mb);
      if (mb->msg_type() != DATOS) break;
      ++reenviados;
    }
    EXPECT_EQ(caso.reenviados, reenviados);
    EXPECT_EQ(HANGUP, mb->msg_type());
    EXPECT_TRUE(prueba_.esperar_log(caso.linea));
    parar();
    local_.cola().activate();
  }
}

// Every length field of the shared table, in the host's stream and among
// the records of a packed block: a unit whose field is 4 EBCDIC digits
// crosses whole between the records around it; any other ends the session
// with the damaged-unit line and the local writer hung up, without a byte
// of it or of what follows (of a block, nothing at all).
class LectorCampos : public Lector,
                     public ::testing::WithParamInterface<std::tuple<prueba::CampoLargo, bool>> {};

TEST_P(LectorCampos, OnlyFourEbcdicDigitsMakeALength) {
  const prueba::CampoLargo& campo = std::get<0>(GetParam());
  const bool en_bloque = std::get<1>(GetParam());
  arrancar();
  const std::string antes = registro(30, 'A');
  const std::string unidad = prueba::unidad_con_campo(campo);
  const std::string despues = registro(40, 'B');
  const std::string flujo = antes + unidad + despues;
  enviar(en_bloque ? HostPrueba::bloque3(flujo) : flujo);
  if (campo.reenviado()) {
    esperar_datos(antes);
    esperar_datos(unidad);
    esperar_datos(despues);
    EXPECT_FALSE(local_.tomar(0));
    EXPECT_THAT(prueba_.log(), Not(HasSubstr("UNIDAD DANADA")));
    return;
  }
  if (!en_bloque) esperar_datos(antes);
  esperar_hangup();
  EXPECT_TRUE(prueba_.esperar_log("ReaderHost7::svc()=>ERROR UNIDAD DANADA indice="));
  EXPECT_THAT(prueba_.log(), HasSubstr(" cabecera=" + prueba::hexa(unidad.substr(0, kCabeceraBloque)) + "\n"));
}

INSTANTIATE_TEST_SUITE_P(Campos, LectorCampos,
                         ::testing::Combine(::testing::ValuesIn(prueba::campos_largo()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<LectorCampos::ParamType>& info) {
                           return std::string(std::get<0>(info.param).nombre) +
                                  (std::get<1>(info.param) ? "InAPackedBlock" : "InTheStream");
                         });

// A local writer whose queue stays full (its client does not read) costs
// the session after TIME_QUEUE seconds; the reader neither blocks for ever
// nor drops the record silently.
TEST_F(Lector, AQueueThatStaysFullEndsTheSessionInsteadOfBlockingTheHost) {
  local_.cola().high_water_mark(1000);
  local_.cola().low_water_mark(1000);
  arrancar();
  enviar(registro(900, 'A') + registro(900, 'B') + registro(900, 'C'));
  EXPECT_TRUE(prueba_.esperar_log("ReaderHost7::svc()=>ERROR ENCOLANDO DATOS PARA LOCAL\n"));
  EXPECT_TRUE(prueba_.esperar_log("ReaderHost7::svc() FIN"));
  parar();  // the reader is joined before its queue is looked at
  EXPECT_EQ(ACE_Message_Queue_Base::DEACTIVATED, local_.cola().state());
}

// The writer stops the reader while a record waits for room in the local
// writer's queue (its client does not read): the stop is asked for, so the
// reader ends at once and quietly, reports no failed put and waits for no
// HANGUP to go in (the writer hangs its client up itself).
TEST_F(Lector, StoppedWhileARecordWaitsForRoomItEndsAtOnceAndQuietly) {
  prueba_.fijar("TIME_QUEUE", "30");
  local_.cola().high_water_mark(1000);
  local_.cola().low_water_mark(1000);
  arrancar();
  enviar(registro(900, 'A') + registro(900, 'B') + registro(900, 'C'));
  // Two records fill the queue; the third, once its message is made, waits
  // for room.
  ASSERT_TRUE(prueba::esperar_veces(prueba_, "ReaderHost7::svc()=>update workspace", 3));
  ASSERT_EQ(2u, local_.cola().message_count());
  const auto inicio = std::chrono::steady_clock::now();
  parar();
  const double segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
  EXPECT_LT(segundos, 1.0) << "the stop waited";
  EXPECT_THAT(prueba_.log(), Not(HasSubstr("ERROR ENCOLANDO DATOS PARA LOCAL")));
  EXPECT_THAT(prueba_.log(), Not(HasSubstr("ERROR Enviando HangUp")));
}

// "DLV.id" that the agent may not write is removed and made again.
TEST_F(Lector, AReadOnlySessionFileIsMadeAgain) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes a read-only file all the same";
  prueba::escribir_archivo(prueba_.raiz() + "/DLV.id", "1111111111extra");
  ASSERT_EQ(0, chmod((prueba_.raiz() + "/DLV.id").c_str(), 0444));
  arrancar();
  HostPrueba::Respuesta r;
  r.sesion = "0000000042";
  enviar(HostPrueba::respuesta(r));
  local_.tomar();
  EXPECT_TRUE(prueba_.esperar_log("ReaderHost7::svc()=>: Actualizado nro. de sesion en nuevo DLV.id\n"));
  EXPECT_EQ("0000000042", dlv_id());
}

}  // namespace
