// Tests of the socket readers over a real loopback connection.
#include "records/lectores.h"

#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/estado_prueba.h"
#include "common/par_tcp.h"
#include "platform/errores.h"
#include "platform/sockets.h"
#include "records/unidades.h"
#include "referencias/referencias.h"
#include "support/utilidades.h"

namespace {

using ::testing::HasSubstr;

// Name handed to each direct REGKOR_Read call; the log checks expect it at the head of the line,
// as in "LocalReader7=\tREGKOR_Read>". The FIX tests pass their own name.
const char kNombre[] = "LocalReader7";

using prueba::ebcdic;

// Every test gets its own log and settings and its own connected loopback pair: the test writes on
// the client end and the reader under test reads the server end.
class Lectores : public ::testing::Test {
 protected:
  // A failed ASSERT here ends only this helper, not the test that called it.
  void enviar(const std::string& datos) {
    ASSERT_EQ(static_cast<ssize_t>(datos.size()), par_.cliente().send_n(datos.data(), datos.size()));
  }

  // Waits until the reading side has `n` bytes pending.
  void esperar_pendientes(int n) {
    // TCP gives no promise that one send is readable as a whole at once, so tests that expect a
    // single receive to take everything wait here first. The deadline turns bytes that never come
    // into a failure, not a hang.
    const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int pendientes = 0;
    while (plataforma::bytes_pendientes(par_.servidor().get_handle(), &pendientes) == 0 && pendientes < n) {
      ASSERT_LT(std::chrono::steady_clock::now(), fin) << "the bytes never arrived";
      std::this_thread::yield();
    }
  }

  int regkor(char* destino, int libre, const ACE_Time_Value* limite, bool sin_limite,
             int* recibidos = nullptr) {
    ACE_HANDLE handle = par_.servidor().get_handle();
    // -99 is a value the reader does not return in these tests, so a count left unwritten shows up
    // as a mismatch with the return value.
    int leidos = -99;
    const int rc = REGKOR_Read(destino, libre, &handle, &leidos, limite, kNombre, sin_limite,
                               prueba_.estado(), recibidos);
    EXPECT_EQ(rc, leidos);
    return rc;
  }

  prueba::EstadoPrueba prueba_;
  prueba::ParTcp par_;
};

TEST_F(Lectores, NothingPendingAsksForFiveBytesAndWaitsWhenToldTo) {
  char buffer[64] = {};
  const ACE_Time_Value corto(0, 1000);  // ignored: the no-limit flag is set
  auto lectura = std::async(std::launch::async, [&] { return regkor(buffer, sizeof buffer, &corto, true); });
  // The log line proves the reader found the socket empty and settled on 5 bytes. Sending sooner
  // could leave all 8 pending, and they would then come in one receive.
  ASSERT_TRUE(prueba_.esperar_log("[BYTES=5]...sin timeout"));
  enviar("12345678");
  EXPECT_EQ(5, lectura.get());
  EXPECT_EQ("12345", std::string(buffer, 5));
  // The buffer began as zeros, so a zero at index 5 shows that nothing past the five bytes was
  // written; the other 3 stay in the socket.
  EXPECT_EQ('\0', buffer[5]);
  esperar_pendientes(3);
}

TEST_F(Lectores, EverythingPendingComesInOneReceiveUpToTheFreeRoom) {
  std::string datos;
  for (int i = 0; i < 100; ++i) datos += static_cast<char>('A' + i % 26);
  enviar(datos);
  esperar_pendientes(100);

  // The '#' filling exposes a write past the free room: with 40 of 64 bytes offered, the last 24
  // must still be '#'. The second call has room for 64 but only the 60 left over are there.
  std::vector<char> buffer(64, '#');
  EXPECT_EQ(40, regkor(buffer.data(), 40, nullptr, false));
  EXPECT_EQ(datos.substr(0, 40), std::string(buffer.data(), 40));
  EXPECT_EQ(std::string(24, '#'), std::string(buffer.data() + 40, 24));
  EXPECT_EQ(60, regkor(buffer.data(), 64, nullptr, false));
  EXPECT_EQ(datos.substr(40), std::string(buffer.data(), 60));
  // The logged figure is the amount to be read after the cap by the free room, 40, not the 100
  // bytes pending.
  EXPECT_THAT(prueba_.log(), HasSubstr("LocalReader7=\tREGKOR_Read>bytes por leer [40] \n"));
  EXPECT_THAT(prueba_.log(), HasSubstr("LocalReader7=\tREGKOR_Read>RECIBIDOS [HANDLE="));
}

TEST_F(Lectores, HeartbeatAtTheStartGivesOneEvenWithMoreBytes) {
  const std::string hb(reinterpret_cast<const char*>(latido), kLargoLatido);
  enviar(hb + ebcdic("0009") + ebcdic("ABCDEF"));
  esperar_pendientes(15);
  char buffer[64];
  int recibidos = 0;
  // The return value 1 is a code here, not a length. The bytes really taken come through the last
  // argument: a 5-byte heartbeat, 4 of length and 6 of data make 15, so the caller can still find
  // what followed the heartbeat.
  EXPECT_EQ(1, regkor(buffer, sizeof buffer, nullptr, false, &recibidos));
  EXPECT_EQ(15, recibidos);
  EXPECT_THAT(prueba_.log(), HasSubstr("LocalReader7=>latido DLV ...\n"));
}

TEST_F(Lectores, TimeLimitGivesRetry) {
  char buffer[16];
  const ACE_Time_Value limite(0, 20000);
  EXPECT_EQ(kReintentar, regkor(buffer, sizeof buffer, &limite, false));
  // errno is looked at right after the read, before the log is fetched, since later calls may
  // overwrite it.
  EXPECT_TRUE(plataforma::es_limite_tiempo(errno));
  EXPECT_THAT(prueba_.log(), HasSubstr("LocalReader7=>TIMEOUT EN LECTURA ..REINTENTANDO\n"));
  EXPECT_THAT(prueba_.log(), HasSubstr("[BYTES=5]...con timeout\n"));
}

TEST_F(Lectores, WouldBlockGivesRetry) {
  // On a non-blocking socket the receive returns at once even with no time limit; the reader
  // reports that just as it reports a time limit, so callers have one retry path.
  ASSERT_EQ(0, par_.servidor().enable(ACE_NONBLOCK));
  char buffer[16];
  EXPECT_EQ(kReintentar, regkor(buffer, sizeof buffer, nullptr, true));
}

TEST_F(Lectores, PeerCloseGivesZero) {
  par_.cliente().close();
  char buffer[16];
  // An orderly close is 0, distinct from -1 for a failure and from kReintentar.
  EXPECT_EQ(0, regkor(buffer, sizeof buffer, nullptr, true));
  EXPECT_THAT(prueba_.log(), HasSubstr("LocalReader7=\tREGKOR_Read=>desconexion\n"));
}

TEST_F(Lectores, FailedReceiveIsLoggedWithItsError) {
  char buffer[16];
  // This calls the reader directly because regkor() passes the pair's valid handle. The log check
  // stops at "ERRNO=" since the number depends on the platform.
  ACE_HANDLE invalido = ACE_INVALID_HANDLE;
  int leidos = 0;
  const int rc =
      REGKOR_Read(buffer, sizeof buffer, &invalido, &leidos, nullptr, kNombre, true, prueba_.estado());
  EXPECT_EQ(-1, rc);
  EXPECT_EQ(-1, leidos);
  EXPECT_THAT(prueba_.log(), HasSubstr("LocalReader7=\tREGKOR_Read>ERROR RECIBIENDO HEADER RC=-1 ERRNO="));
}

TEST_F(Lectores, NoRoomIsAFailureNotAClosedPeer) {
  enviar("abc");
  char buffer[4];
  // A receive of zero bytes would itself return 0, which callers take as a closed peer; the reader
  // has to answer -1 instead, even with data waiting.
  EXPECT_EQ(-1, regkor(buffer, 0, nullptr, true));
}

// Below the level that logs the inside of a receive (75), nothing is asked
// first: a receive takes what the socket holds, up to the free room (the
// wait for a socket that holds nothing: lectores_posix_test); heartbeats,
// time limits and a closed peer give what they give above.
TEST_F(Lectores, BelowLevel75AReceiveTakesWhatTheSocketHolds) {
  prueba_.estado().log->set_nivel(0);
  const std::string datos(100, 'x');
  enviar(datos);
  esperar_pendientes(100);
  char buffer[64];
  EXPECT_EQ(40, regkor(buffer, 40, nullptr, false));
  EXPECT_EQ(60, regkor(buffer, sizeof buffer, nullptr, false));

  const std::string hb(reinterpret_cast<const char*>(latido), kLargoLatido);
  enviar(hb + ebcdic("0009") + ebcdic("ABCDEF"));
  esperar_pendientes(15);
  int recibidos = 0;
  EXPECT_EQ(1, regkor(buffer, sizeof buffer, nullptr, false, &recibidos));
  EXPECT_EQ(15, recibidos);

  // The heartbeat read emptied the socket, so this one can only time out. The close comes last
  // because nothing can be sent after it.
  const ACE_Time_Value limite(0, 20000);
  EXPECT_EQ(kReintentar, regkor(buffer, sizeof buffer, &limite, false));
  par_.cliente().close();
  EXPECT_EQ(0, regkor(buffer, sizeof buffer, nullptr, true));
}

TEST_F(Lectores, WithoutALogReadsAllTheSame) {
  st_wrk sin_log;
  enviar("abcdef");
  esperar_pendientes(6);
  char buffer[16];
  ACE_HANDLE handle = par_.servidor().get_handle();
  int leidos = 0;
  EXPECT_EQ(6, REGKOR_Read(buffer, sizeof buffer, &handle, &leidos, nullptr, kNombre, true, sin_log));
}

// --- REG_ReadFix ---

std::string mensaje_fix(int body) {
  // `body` counts from "35=" up to the separator before "10=", and must be at least 5, the size of
  // "35=D" and its separator. For 123 the whole is 10 + 6 + 123 + 7 = 146 bytes. The checksum is a
  // constant, not computed.
  const std::string soh(1, '\x01');
  const std::string cuerpo = "35=D" + soh + std::string(static_cast<size_t>(body - 5), 'c');
  const std::string largo = std::to_string(body);
  return "8=FIX.4.4" + soh + "9=" + largo + soh + cuerpo + "10=123" + soh;
}

class LectorFix : public Lectores {
 protected:
  // REG_ReadFix is not told the size of the buffer, so callers must pass one of kMaxFix bytes.
  int leer(std::vector<char>& buffer, const ACE_Time_Value* limite, int* es_bloque) {
    int largo = -99;
    const int rc = REG_ReadFix(buffer.data(), par_.servidor(), limite, es_bloque, &largo, "LocalReaderFix9",
                               prueba::EstadoPrueba::kSeccion, prueba_.estado());
    EXPECT_EQ(rc, largo);
    return rc;
  }
};

TEST_F(LectorFix, ReadsOneWholeMessageSentInPieces) {
  const std::string mensaje = mensaje_fix(123);
  ASSERT_EQ(146u, mensaje.size());
  prueba_.fijar("TIMEOUT", "30");
  // Each cut from 1 to 145 is tried, so the break falls inside the head as well as the body. All
  // rounds share one connection: a byte left over or read in excess would spoil the next round.
  for (size_t corte = 1; corte < mensaje.size(); ++corte) {
    SCOPED_TRACE(corte);
    auto envio = std::async(std::launch::async, [&] {
      enviar(mensaje.substr(0, corte));
      enviar(mensaje.substr(corte));
    });
    std::vector<char> buffer(kMaxFix);
    int es_bloque = -1;
    const ACE_Time_Value limite(10);
    EXPECT_EQ(146, leer(buffer, &limite, &es_bloque));
    envio.get();
    EXPECT_EQ(0, es_bloque);
    EXPECT_EQ(mensaje, std::string(buffer.data(), 146));
  }
  EXPECT_THAT(prueba_.log(), HasSubstr("largo 146"));
  EXPECT_THAT(prueba_.log(), HasSubstr("LocalReaderFix9=\tREG_ReadFix>TOTAL LEIDO [BYTES=146]"));
}

TEST_F(LectorFix, BlockIsReadByItsLengthField) {
  // The length field counts itself: 4 + 1 + 25 = 30. "resto" follows directly to show that the
  // read stops at the unit's end.
  const std::string unidad = ebcdic("0030") + std::string(1, '\x01') + std::string(25, 'z');
  enviar(unidad + "resto");
  std::vector<char> buffer(kMaxFix);
  int es_bloque = -1;
  EXPECT_EQ(30, leer(buffer, nullptr, &es_bloque));
  EXPECT_EQ(1, es_bloque);
  EXPECT_EQ(unidad, std::string(buffer.data(), 30));
}

TEST_F(LectorFix, SizeOutOfRangeIsRejectedBeforeReadingFurther) {
  // Each head is exactly 20 bytes, the part read before the size is judged. A BodyLength of 9970
  // gives 10 + 7 + 9970 + 7 = 9994, one above the limit. The literals are split after \x01 because
  // a hex escape would swallow a following digit.
  const struct {
    const char* nombre;
    std::string cabecera;
    const char* linea;
  } kCasos[] = {
      {"9994",
       "8=FIX.4.4\x01"
       "9=9970\x01"
       "35=",
       ">ERROR LONGITUD (9994),(20),(9993) INVALIDA\n"},
      {"block below 20", ebcdic("0012") + std::string(1, '\x01') + std::string(15, 'b'),
       ">ERROR LONGITUD (12),(20),(9993) INVALIDA\n"},
      {"no BodyLength",
       "8=FIX.4.4\x01"
       "9\x01"
       "35=D\x01"
       "123",
       ">ERROR LONGITUD (0),(20),(9993) INVALIDA\n"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    enviar(c.cabecera + "siguiente");
    std::vector<char> buffer(kMaxFix);
    int es_bloque = -1;
    EXPECT_EQ(-1, leer(buffer, nullptr, &es_bloque));
    EXPECT_THAT(prueba_.log(), HasSubstr(std::string("LocalReaderFix9=\tREG_ReadFix") + c.linea));
    char resto[16];
    // The nine bytes after the head are still in the socket, so the rejected unit's body was not
    // read; taking them also leaves the connection empty for the next case.
    EXPECT_EQ(9, par_.servidor().recv_n(resto, 9));
    EXPECT_EQ("siguiente", std::string(resto, 9));
  }
}

TEST_F(LectorFix, PeerCloseBeforeTheHeadGivesZero) {
  // Nine bytes are fewer than the 20 of the head, so the close is reported as a plain
  // disconnection.
  enviar("8=FIX.4.4");
  par_.cliente().close();
  std::vector<char> buffer(kMaxFix);
  int es_bloque = -1;
  EXPECT_EQ(0, leer(buffer, nullptr, &es_bloque));
  EXPECT_THAT(prueba_.log(), HasSubstr("LocalReaderFix9=\tREG_ReadFix=>desconexion\n"));
}

TEST_F(LectorFix, PeerCloseInTheBodyIsReported) {
  enviar(mensaje_fix(123).substr(0, 50));
  par_.cliente().close();
  std::vector<char> buffer(kMaxFix);
  int es_bloque = -1;
  EXPECT_EQ(0, leer(buffer, nullptr, &es_bloque));
  // 146 less the 20-byte head leaves 126 to ask for; only 30 of them were sent before the close.
  EXPECT_THAT(prueba_.log(), HasSubstr(">ERROR RECIBIENDO DATOS RC=0 REQ=126, "));
}

TEST_F(LectorFix, BodyMayTakeFiveTimesTimeout) {
  prueba_.fijar("TIMEOUT", "1");
  enviar(mensaje_fix(123).substr(0, 50));
  std::vector<char> buffer(kMaxFix);
  int es_bloque = -1;
  const auto antes = std::chrono::steady_clock::now();
  EXPECT_EQ(-1, leer(buffer, nullptr, &es_bloque));
  // With TIMEOUT at 1 second the body wait lasts about 5; the 100 ms below that allow for clock
  // differences. Unlike the head, a body that runs out of time ends the read with -1.
  EXPECT_GE(std::chrono::steady_clock::now() - antes, std::chrono::milliseconds(4900));
  EXPECT_TRUE(plataforma::es_limite_tiempo(errno));
  EXPECT_THAT(prueba_.log(), HasSubstr(">ERROR RECIBIENDO DATOS RC=-1 REQ=126, "));
}

TEST_F(LectorFix, HeadThatTimesOutHalfWayKeepsWhatArrived) {
  const std::string mensaje = mensaje_fix(5);
  ASSERT_EQ(26u, mensaje.size());
  enviar(mensaje.substr(0, 12));
  std::vector<char> buffer(kMaxFix);
  int es_bloque = -1;
  const ACE_Time_Value limite(0, 10000);
  auto lectura = std::async(std::launch::async, [&] { return leer(buffer, &limite, &es_bloque); });
  // Sending the other 14 bytes only after this line guarantees that a time limit struck with 12
  // bytes already in. The retry happens inside the same call and must go on after those 12, or the
  // message would come out broken.
  ASSERT_TRUE(prueba_.esperar_log("LocalReaderFix9=>TIMEOUT EN LECTURA ..REINTENTANDO\n"));
  enviar(mensaje.substr(12));
  EXPECT_EQ(26, lectura.get());
  EXPECT_EQ(mensaje, std::string(buffer.data(), 26));
}

}  // namespace
