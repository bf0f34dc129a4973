// Tests of client sessions end to end: a local client on loopback, the
// agent's listener, per-client host writer, host reader and local tasks, and
// the test market host, with a reactor thread playing the control task.
#include "host/WriterHost.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/control_prueba.h"
#include "common/host_prueba.h"
#include "common/mcas_prueba.h"
#include "common/sesiones_prueba.h"
#include "local/bloques_prueba.h"
#include "records/unidades.h"
#include "support/utilidades.h"

namespace {

using prueba::Cliente;
using prueba::ebcdic;
using prueba::HostMudo;
using prueba::HostPrueba;
using prueba::bloque;
using prueba::comprimir_zlib;
using prueba::registro;
using ::testing::HasSubstr;

// Open descriptors and threads of this process, to see that sessions leave
// none behind.
int descriptores() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

int hilos() {
  std::ifstream estado("/proc/self/status");
  std::string linea;
  while (std::getline(estado, linea)) {
    if (linea.rfind("Threads:", 0) == 0) return std::stoi(linea.substr(8));
  }
  return -1;
}

// Standard connections and their clients' sessions.
class Sesiones : public prueba::ConexionesPrueba {
 protected:
  // The presentation the agent must send for `agente` with session number
  // `sesion`: every byte but the 12 digits of the date and time, which are
  // checked to be within a minute of now.
  void comprobar_presentacion(const std::string& recibida, const std::string& agente,
                              const std::string& sesion) {
    const std::string version = prueba_.estado().verinfo();
    const std::string texto = "00" + std::string(12, '?') + "000000007SST;" + version + ";" + sesion + ";";
    const int largo = 4 + 4 + static_cast<int>(texto.size());
    char cifras[16];
    std::snprintf(cifras, sizeof cifras, "%4.4d", largo);
    std::string esperada = ebcdic(std::string(cifras) + agente + texto + ".");
    ASSERT_EQ(esperada.size(), recibida.size());
    EXPECT_EQ(static_cast<size_t>(48 + version.size()), recibida.size());
    EXPECT_EQ(esperada.substr(0, 10), recibida.substr(0, 10));
    EXPECT_EQ(esperada.substr(22), recibida.substr(22));
    EXPECT_EQ('\x4B', recibida.back());
    char fecha[13] = {};
    ebcdic_a_ascii(recibida.data() + 10, 12, fecha);
    struct tm t = {};
    ASSERT_NE(nullptr, strptime(fecha, "%y%m%d%H%M%S", &t)) << fecha;
    t.tm_isdst = -1;
    EXPECT_LT(std::abs(std::difftime(std::time(nullptr), std::mktime(&t))), 60.0) << fecha;
  }
};

// One session: the presentation byte for byte, then records both ways byte
// for byte and in order however they are cut, the answer's session number
// in "DLV.id", the host's packed blocks as records, heartbeats both ways;
// with the log at a given level (below the level that logs each record the
// readers send what they read themselves, or queue a read's records as one
// message).
class Cruce : public Sesiones, public ::testing::WithParamInterface<int> {
 protected:
  Cruce() { prueba_.estado().log->set_nivel(GetParam()); }
};

TEST_P(Cruce, ClientRecordsCrossToTheHostAndBackInOrder) {
  HostPrueba host;
  HostPrueba::Respuesta respuesta;
  respuesta.sesion = "0000777001";
  host.set_respuesta(respuesta);
  conectar(1, host);
  Cliente cliente(puertos_locales_[1]);
  ASSERT_TRUE(cliente.conectado());
  const std::string primero = registro(200, 'A', "KOR9");
  const int s = presentar(host, cliente, primero, 0);
  ASSERT_GE(s, 0);
  comprobar_presentacion(host.presentacion(s), "KOR9", "0000000000");
  ASSERT_TRUE(host.esperar_unidades(s, 1));
  EXPECT_EQ(primero, host.unidades(s)[0]);
  EXPECT_TRUE(prueba_.esperar_log("::svc()=>Respuesta a msj 7 (0000777001)\n"));

  // Client to host, cut at awkward offsets.
  std::vector<std::string> enviados;
  std::string flujo;
  for (int i = 0; i < 40; ++i) {
    enviados.push_back(registro(5 + i * 97 % 2000, static_cast<char>('A' + i % 20)));
    flujo += enviados.back();
  }
  for (size_t desde = 0; desde < flujo.size();) {
    const size_t trozo = std::min<size_t>(flujo.size() - desde, 1 + desde % 777);
    ASSERT_TRUE(cliente.enviar(flujo.substr(desde, trozo)));
    desde += trozo;
  }
  ASSERT_TRUE(host.esperar_unidades(s, 1 + enviados.size()));
  std::vector<std::string> llegados = host.unidades(s);
  llegados.erase(llegados.begin());
  EXPECT_EQ(enviados, llegados);

  // Host to client: the answer first, then records, a heartbeat (dropped)
  // and a packed block (unpacked into its records).
  const std::string respuesta_bytes = HostPrueba::respuesta(respuesta);
  EXPECT_EQ(respuesta_bytes, cliente.leer(respuesta_bytes.size()));
  // The host reader records the number before it passes the answer on.
  EXPECT_EQ("0000777001", prueba::leer_archivo(prueba_.raiz() + "/DLV.id"));
  const std::string a = registro(3000, 'H');
  const std::string b = registro(11, 'I');
  const std::string c = registro(700, 'J');
  ASSERT_TRUE(host.enviar(s, a.substr(0, 1234)));
  ASSERT_TRUE(host.enviar(s, a.substr(1234) + b.substr(0, 3)));
  ASSERT_TRUE(host.enviar(s, b.substr(3)));
  ASSERT_TRUE(host.enviar_latido(s));
  ASSERT_TRUE(host.enviar(s, HostPrueba::bloque3(c + b) + a));
  const std::string esperado = a + b + c + b + a;
  EXPECT_EQ(esperado, cliente.leer(esperado.size()));

  // Records with a compressed block among them, in one send: the local
  // writer opens the block in its place.
  ASSERT_TRUE(host.enviar(s, b + c + bloque(kBloqueComprimido, comprimir_zlib(a + b)) + c + b));
  const std::string despues = b + c + a + b + c + b;
  EXPECT_EQ(despues, cliente.leer(despues.size()));

  // The agent's heartbeats on a quiet queue (a period of one minute here).
  if (GetParam() >= 10) {
    EXPECT_TRUE(prueba_.esperar_log("::svc()=>decolar... 60\n"));
  }
}

INSTANTIATE_TEST_SUITE_P(NivelLog, Cruce, ::testing::Values(0, 400));

// The numbers that follow `marca` on the lines of `log` that contain it, in
// order.
std::vector<int> valores_tras(const std::string& log, const std::string& marca) {
  std::vector<int> valores;
  for (size_t i = log.find(marca); i != std::string::npos; i = log.find(marca, i + 1))
    valores.push_back(std::atoi(log.c_str() + i + marca.size()));
  return valores;
}

std::vector<int> largos(const std::vector<std::string>& unidades) {
  std::vector<int> l;
  for (const std::string& u : unidades) l.push_back(static_cast<int>(u.size()));
  return l;
}

// Sessions whose writers find records piled up in their queues, with the
// log at a given level: below the level that logs each record the local
// reader sends what it reads itself while its writer waits, and what the
// socket does not take goes back to the writer's queue; at the usual levels
// the writers send what is queued in gathered sends, at the detailed ones
// record by record. The bytes, and the per-record lines where the level
// writes them, must be the same every way.
class Apilados : public Sesiones, public ::testing::WithParamInterface<int> {
 protected:
  Apilados() {
    prueba_.estado().log->set_nivel(GetParam());
    // A write that waits longer than TIMEOUT for a peer that does not read
    // ends the session: the pile must build up well within it, however
    // slowly the reader logs its thousands of records (a sanitizer, a busy
    // machine).
    prueba_.fijar("TIMEOUT", "120");
  }

  // Connection 1 up against `host` and a client's session on it, presented
  // and answered (the answer read, so that the client's close is an orderly
  // one). The session's index among the host's connections, or -1.
  int sesion_respondida(HostPrueba& host) {
    conectar(1, host);
    cliente_.reset(new Cliente(puertos_locales_[1]));
    const int s = presentar(host, *cliente_, registro(50, 'A', "KOR7"), 0);
    if (s < 0 || !host.esperar_unidades(s, 1)) return -1;
    const std::string respuesta = HostPrueba::respuesta(HostPrueba::Respuesta());
    return cliente_->leer(respuesta.size()) == respuesta ? s : -1;
  }

  std::unique_ptr<Cliente> cliente_;
};

// Records that pile up while the host does not read (more than the socket
// buffers hold) reach it whole and in order once it reads again; the status
// message the client's close queues behind them is taken after the last of
// them and ends the session. Each record keeps its send lines in the log, in
// order.
TEST_P(Apilados, RecordsPiledUpBehindAStalledHostGoOutInOrderBeforeTheClientsEnd) {
  HostPrueba host;
  const int s = sesion_respondida(host);
  ASSERT_GE(s, 0);
  Cliente& cliente = *cliente_;
  host.atascar(s, true);
  std::vector<std::string> enviados;
  std::string flujo;
  for (int i = 0; i < 4000; ++i) {
    enviados.push_back(registro(6 + i * 131 % 1500, static_cast<char>('A' + i % 26)));
    flujo += enviados.back();
  }
  ASSERT_TRUE(cliente.enviar(flujo));
  cliente.cerrar();
  ASSERT_TRUE(prueba_.esperar_log("::svc()=>ENCOLANDO HANGUP AL WRITER-HOST\n", 30));
  host.atascar(s, false);
  // A run that stops short shows where the session stood.
  ASSERT_TRUE(host.esperar_unidades(s, 1 + enviados.size(), 30))
      << host.unidades(s).size() << " units of " << 1 + enviados.size() << " arrived; the log ends:\n"
      << prueba_.log().substr(prueba_.log().size() > 4000 ? prueba_.log().size() - 4000 : 0);
  std::vector<std::string> llegados = host.unidades(s);
  llegados.erase(llegados.begin());
  EXPECT_EQ(enviados, llegados);
  EXPECT_TRUE(host.esperar_cierre(s, 30));
  ASSERT_TRUE(prueba_.esperar_log("::svc()=>Decolando STATUS READERERROR\n", 30));
  if (GetParam() < 10) return;
  const std::string log = prueba_.log();
  const std::vector<int> esperados = largos(host.unidades(s));  // the first record too
  EXPECT_EQ(esperados, valores_tras(log, "::svc()=>enviando ... BYTES="));
  EXPECT_EQ(esperados, valores_tras(log, "::svc()=>envio OK (RC="));
}

// Records and a compressed block that pile up while the client does not
// read reach it in order once it reads again, the block unpacked in its place,
// each record with its lines in the log, and the hang-up that follows them
// ends the client's connection after the last.
TEST_P(Apilados, RecordsPiledUpBehindAStalledClientArriveInOrder) {
  HostPrueba host;
  const int s = sesion_respondida(host);
  ASSERT_GE(s, 0);
  Cliente& cliente = *cliente_;
  std::string esperado;
  int registros = 1;  // the answer
  for (int i = 0; i < 4000; ++i) {
    const std::string r = registro(6 + i * 211 % 1500, static_cast<char>('a' + i % 26));
    if (i == 2000) {
      ASSERT_TRUE(host.enviar(s, bloque(kBloqueComprimido, comprimir_zlib(r + r))));
      esperado += r + r;
      continue;
    }
    ASSERT_TRUE(host.enviar(s, r));
    esperado += r;
    ++registros;
  }
  EXPECT_EQ(esperado, cliente.leer(esperado.size(), 30));
  // The host drops the connection: the session ends, and the hang-up reaches
  // the local writer behind every record.
  host.soltar(s);
  ASSERT_TRUE(prueba_.esperar_log("::svc()=>DESCONECTANDO\n", 30));
  EXPECT_TRUE(cliente.esperar_cierre(30));
  if (GetParam() < 10) return;
  const std::string log = prueba_.log();
  EXPECT_EQ(static_cast<size_t>(registros), valores_tras(log, "::Svc() data sin comprimir").size());
}

INSTANTIATE_TEST_SUITE_P(NivelLog, Apilados, ::testing::Values(0, 10, 400));

// Heartbeats go out whenever the queue stays quiet for a period.
TEST_F(Sesiones, AQuietSessionSendsHeartbeats) {
  TiemposHost tiempos = prueba::tiempos_host_prueba();
  tiempos.periodo_latido = ACE_Time_Value(0, 100000);
  usar_tiempos(tiempos);
  HostPrueba host;
  conectar(1, host);
  Cliente cliente(puertos_locales_[1]);
  const int s = presentar(host, cliente, registro(50), 0);
  ASSERT_GE(s, 0);
  EXPECT_TRUE(host.esperar_latidos(s, 3));
  EXPECT_TRUE(prueba_.esperar_log("::svc()=>arma latido... \n"));
}

// Records that the local reader sends itself while the writer waits (below
// the level that logs each record) are traffic all the same: while they come
// more often than the period no heartbeat goes, and heartbeats start once
// they stop.
TEST_F(Sesiones, RecordsTheReaderSendsItselfHoldHeartbeatsBack) {
  TiemposHost tiempos = prueba::tiempos_host_prueba();
  tiempos.periodo_latido = ACE_Time_Value(0, 300000);
  usar_tiempos(tiempos);
  prueba_.estado().log->set_nivel(0);
  HostPrueba host;
  conectar(1, host);
  Cliente cliente(puertos_locales_[1]);
  const int s = presentar(host, cliente, registro(50), 0);
  ASSERT_GE(s, 0);
  ASSERT_TRUE(host.esperar_unidades(s, 1));
  // A record every 60 ms (the load's pace) for four periods.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(cliente.enviar(registro(40, static_cast<char>('A' + i))));
    ASSERT_TRUE(host.esperar_unidades(s, 2 + i));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
  EXPECT_EQ(0, host.latidos(s));
  EXPECT_TRUE(host.esperar_latidos(s, 2));
}


// The client's records follow its presentation as soon as the host has
// answered it; a host that stays silent holds them for the presentation's
// pause, no longer. The pause here is an hour where the host answers (the
// records would never come if the writer slept it out) and a few tenths of
// a second where it does not (the records must not come before it ends).
struct Arranque {
  const char* nombre;
  bool responde;
  ACE_Time_Value pausa;
};

const Arranque kArranques[] = {
    {"AnsweringHost", true, ACE_Time_Value(3600)},
    {"SilentHost", false, ACE_Time_Value(0, 300000)},
};

void PrintTo(const Arranque& arranque, std::ostream* os) { *os << arranque.nombre; }

class SesionesArranque : public Sesiones, public ::testing::WithParamInterface<Arranque> {};

TEST_P(SesionesArranque, RecordsWaitForTheAnswerAtMostThePresentationsPause) {
  TiemposHost tiempos = prueba::tiempos_host_prueba();
  tiempos.pausa_presentacion = GetParam().pausa;
  usar_tiempos(tiempos);
  HostPrueba host;
  HostPrueba::Respuesta respuesta;
  respuesta.responder = GetParam().responde;
  host.set_respuesta(respuesta);
  conectar(1, host);
  Cliente cliente(puertos_locales_[1]);
  ASSERT_TRUE(cliente.conectado());
  const std::string primero = registro(60, 'A', "KOR9");
  const std::string segundo = registro(70, 'B');
  const auto enviado = std::chrono::steady_clock::now();
  ASSERT_TRUE(cliente.enviar(primero + segundo));
  const int s = sesion(host, 0);
  ASSERT_GE(s, 0);
  ASSERT_TRUE(host.esperar_unidades(s, 2));
  const auto llegado = std::chrono::steady_clock::now();
  EXPECT_EQ(primero, host.unidades(s)[0]);
  EXPECT_EQ(segundo, host.unidades(s)[1]);
  if (!GetParam().responde) {
    EXPECT_GE(llegado - enviado, std::chrono::milliseconds(GetParam().pausa.msec()));
  }
}

INSTANTIATE_TEST_SUITE_P(Presentacion, SesionesArranque, ::testing::ValuesIn(kArranques),
                         [](const ::testing::TestParamInfo<Arranque>& caso) { return caso.param.nombre; });
// The session number of the presentation is that of "DLV.id": its first 10
// bytes over "0000000000".
TEST_F(Sesiones, ThePresentationCarriesTheSessionFile) {
  const struct {
    const char* nombre;
    const char* archivo;  // null: no file
    const char* sesion;
  } kCasos[] = {
      {"no file", nullptr, "0000000000"},
      {"four bytes", "1234", "1234000000"},
      {"longer file", "98765432101234", "9876543210"},
  };
  HostPrueba host;
  HostPrueba::Respuesta respuesta;
  respuesta.responder = false;  // "DLV.id" stays as the case has it
  host.set_respuesta(respuesta);
  conectar(1, host);
  int k = 0;
  for (const auto& caso : kCasos) {
    SCOPED_TRACE(caso.nombre);
    std::remove((prueba_.raiz() + "/DLV.id").c_str());
    if (caso.archivo != nullptr) prueba::escribir_archivo(prueba_.raiz() + "/DLV.id", caso.archivo);
    ASSERT_TRUE(control_->esperar_escucha(1));
    {
      Cliente cliente(puertos_locales_[1]);
      // An agent code that ends early is padded with blanks on the left.
      ASSERT_TRUE(cliente.enviar(registro(30, 'A', std::string("AB\0\0", 4))));
      const int s = sesion(host, k++);
      ASSERT_GE(s, 0);
      comprobar_presentacion(host.presentacion(s), "  AB", caso.sesion);
    }
    ASSERT_TRUE(control_->esperar_sin_sesiones(1));
  }
}

// The MCAS role gathers the client's records into blocks once the host has
// answered: kind 1 for a plain session, kind 2 under the session's own key
// for an enciphered one. The host unpacks them to exactly the records.
class SesionesMcas : public Sesiones, public ::testing::WithParamInterface<bool> {};

TEST_P(SesionesMcas, RecordsReachTheHostInBlocksThatUnpackToThem) {
  const bool cifrada = GetParam();
  prueba_.fijar("ROL", "MCAS");
  HostPrueba host;
  HostPrueba::Respuesta respuesta;
  respuesta.cifrado = cifrada ? 'S' : 'N';
  host.set_respuesta(respuesta);
  conectar(1, host, 1);
  Cliente cliente(puertos_locales_[1]);
  const std::string primero = registro(100, 'A');
  const int s = presentar(host, cliente, primero, 0);
  ASSERT_GE(s, 0);
  const std::string respuesta_bytes = HostPrueba::respuesta(respuesta);
  ASSERT_EQ(respuesta_bytes, cliente.leer(respuesta_bytes.size()));  // the answer has been handled

  std::string enviados;
  for (int i = 0; i < 300; ++i) enviados += registro(100 + i * 37 % 301, static_cast<char>('A' + i % 7));
  ASSERT_TRUE(cliente.enviar(enviados));
  const std::string clave = cifrada ? HostPrueba::clave_sesion(HostPrueba::hoy()) : std::string();
  EXPECT_EQ(primero + enviados, prueba::recibir_mcas(host, s, primero.size() + enviados.size(), clave));
}

INSTANTIATE_TEST_SUITE_P(Cifrado, SesionesMcas, ::testing::Values(false, true));

// Two connections, one enciphered and one not, at the same time: each
// session keeps what its own answer said.
TEST_F(Sesiones, AnotherConnectionsAnswerDoesNotChangeAStandingSession) {
  prueba_.fijar("ROL", "MCAS");
  HostPrueba plano;
  HostPrueba cifrado;
  HostPrueba::Respuesta r;
  r.cifrado = 'S';
  cifrado.set_respuesta(r);
  conectar(1, plano, 1);
  Cliente uno(puertos_locales_[1]);
  const int s1 = presentar(plano, uno, registro(100, 'A'), 0);
  ASSERT_GE(s1, 0);
  uno.leer(HostPrueba::respuesta(HostPrueba::Respuesta()).size());

  conectar(2, cifrado, 1);
  Cliente dos(puertos_locales_[2]);
  const int s2 = presentar(cifrado, dos, registro(100, 'B'), 0);
  ASSERT_GE(s2, 0);
  dos.leer(HostPrueba::respuesta(r).size());

  const std::string registros = registro(400, 'C') + registro(400, 'D');
  ASSERT_TRUE(uno.enviar(registros));
  ASSERT_TRUE(dos.enviar(registros));
  EXPECT_EQ(registro(100, 'A') + registros, prueba::recibir_mcas(plano, s1, 900, ""));
  EXPECT_EQ(registro(100, 'B') + registros,
            prueba::recibir_mcas(cifrado, s2, 900, HostPrueba::clave_sesion(HostPrueba::hoy())));
}

// IP_KOR_1 refuses, IP_KOR_2 answers: the start-up writer fails over, and
// so does every client's writer, which dials the address that answered
// first.
TEST_F(Sesiones, ClientsFollowTheStartupWritersFailover) {
  HostPrueba host("127.0.0.2");
  prueba_.fijar("IP_KOR_2", "127.0.0.2");
  prueba_.fijar("IP_KOR_3", "127.0.0.2");
  conectar(1, host);
  for (int k = 0; k < 2; ++k) {
    Cliente cliente(puertos_locales_[1]);
    const std::string r = registro(60, static_cast<char>('A' + k));
    ASSERT_TRUE(cliente.enviar(r));
    const int s = sesion(host, k);
    ASSERT_GE(s, 0);
    ASSERT_TRUE(host.esperar_unidades(s, 1));
    EXPECT_EQ(r, host.unidades(s)[0]);
    cliente.cerrar();
    ASSERT_TRUE(control_->esperar_sin_sesiones(1));
    ASSERT_TRUE(control_->esperar_escucha(1));
  }
  EXPECT_THAT(prueba_.log(), HasSubstr("::conectar()=>ERROR - host remoto no responde ERRNO=111"));
}

// The host drops the connection in the middle of a session: the client is
// hung up, the listener opens again and the next client is served.
TEST_F(Sesiones, AHostDropHangsTheClientUpAndTheNextClientIsServed) {
  HostPrueba host;
  conectar(1, host);
  Cliente uno(puertos_locales_[1]);
  const int s1 = presentar(host, uno, registro(80, 'A'), 0);
  ASSERT_GE(s1, 0);
  ASSERT_TRUE(host.esperar_unidades(s1, 1));
  host.soltar(s1);
  EXPECT_TRUE(uno.esperar_cierre());
  ASSERT_TRUE(control_->esperar_sin_sesiones(1));
  ASSERT_TRUE(control_->esperar_escucha(1));

  Cliente dos(puertos_locales_[1]);
  const std::string r = registro(90, 'B');
  const int s2 = presentar(host, dos, r, 1);
  ASSERT_GE(s2, 0);
  ASSERT_TRUE(host.esperar_unidades(s2, 1));
  EXPECT_EQ(r, host.unidades(s2)[0]);
}

// A client that connects while the host has stopped answering is hung up
// after its writer's attempts; the start-up writer keeps the listener
// closed until the host answers again.
TEST_F(Sesiones, AClientIsHungUpWhenTheHostDoesNotAnswer) {
  HostPrueba host;
  conectar(1, host);
  host.rechazar();
  Cliente cliente(puertos_locales_[1]);
  ASSERT_TRUE(cliente.conectado());
  EXPECT_TRUE(cliente.esperar_cierre());
  EXPECT_TRUE(prueba_.esperar_log("::svc()=>saliendo perdida conexion al Host \n"));
  ASSERT_TRUE(control_->esperar_sin_sesiones(1));
  host.escuchar();
  EXPECT_TRUE(control_->esperar_escucha(1));
}

// Sessions leave nothing behind: 20 in a row on one connection, then 5 at
// once on 5 connections; afterwards no thread or descriptor more than
// before.
TEST_F(Sesiones, ManySessionsLeaveNoThreadOrDescriptorBehind) {
  HostPrueba host;
  host.set_eco(true);
  conectar(1, host);
  const int hilos_antes = hilos();
  const int descriptores_antes = descriptores() - host.descriptores();
  for (int k = 0; k < 20; ++k) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(control_->esperar_escucha(1));
    Cliente cliente(puertos_locales_[1]);
    const std::string r = registro(100 + k, 'E');
    ASSERT_TRUE(cliente.enviar(r));
    const std::string respuesta = HostPrueba::respuesta(HostPrueba::Respuesta());
    ASSERT_EQ(respuesta + r, cliente.leer(respuesta.size() + r.size()));
    cliente.cerrar();
    ASSERT_TRUE(control_->esperar_sin_sesiones(1));
  }
  ASSERT_TRUE(control_->esperar_escucha(1));
  // The test host's thread of each connection ends once it has seen the
  // agent close it, on its own time, and the start-up writer tests the host
  // again whenever a client has gone: such a passing thread or descriptor
  // may be there at one count or the other. One left by every session would
  // show twenty times over, for good.
  const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int hilos_despues = hilos();
  int descriptores_despues = descriptores() - host.descriptores();
  while ((hilos_despues > hilos_antes || descriptores_despues > descriptores_antes) &&
         std::chrono::steady_clock::now() < fin) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    hilos_despues = hilos();
    descriptores_despues = descriptores() - host.descriptores();
  }
  EXPECT_LE(hilos_despues, hilos_antes);
  EXPECT_LE(descriptores_despues, descriptores_antes);

  std::vector<std::unique_ptr<HostPrueba>> hosts;
  for (int n = 2; n <= 5; ++n) {
    hosts.emplace_back(new HostPrueba());
    hosts.back()->set_eco(true);
    conectar(n, *hosts.back());
  }
  std::vector<std::unique_ptr<Cliente>> clientes;
  for (int n = 1; n <= 5; ++n) clientes.emplace_back(new Cliente(puertos_locales_[n]));
  for (int n = 1; n <= 5; ++n) {
    const std::string r = registro(50 + n, 'F');
    ASSERT_TRUE(clientes[n - 1]->enviar(r));
    const std::string respuesta = HostPrueba::respuesta(HostPrueba::Respuesta());
    ASSERT_EQ(respuesta + r, clientes[n - 1]->leer(respuesta.size() + r.size()));
  }
  clientes.clear();
  for (int n = 1; n <= 5; ++n) ASSERT_TRUE(control_->esperar_sin_sesiones(n));
}

// A client that stops reading while the host keeps sending: its local
// writer's queue fills, and the session ends instead of holding the host
// connection for ever.
TEST_F(Sesiones, AClientThatStopsReadingEndsItsSessionNotTheHostConnection) {
  prueba_.fijar("HOST_QUEUE_BUFFER_HIGH", "20000");
  prueba_.fijar("HOST_QUEUE_BUFFER_LOW", "10000");
  prueba_.fijar("TIME_QUEUE", "1");
  prueba_.fijar("TIMEOUT", "1");
  HostPrueba host;
  conectar(1, host);
  Cliente cliente(puertos_locales_[1]);
  const int s = presentar(host, cliente, registro(50), 0);
  ASSERT_GE(s, 0);
  const std::string r = registro(9000, 'Z');
  const char kLlena[] = "::svc()=>ERROR ENCOLANDO DATOS PARA LOCAL\n";
  for (int i = 0; i < 400 && prueba_.log().find(kLlena) == std::string::npos; ++i)
    ASSERT_TRUE(host.enviar(s, r));
  EXPECT_TRUE(prueba_.esperar_log(kLlena, 30));
  // What was queued still reaches the client once it reads again; then its
  // connection ends, and with it the host connection of its session.
  EXPECT_TRUE(cliente.esperar_cierre(30));
  EXPECT_TRUE(host.esperar_cierre(s, 30));
  EXPECT_TRUE(control_->esperar_sin_sesiones(1, 30));
}

// Clients accepted on one connection before its listener closes each get a
// session of their own; stopping ends and deletes every one (the leak
// checker of the sanitizer build sees none left).
TEST_F(Sesiones, EveryClientAcceptedOnAConnectionHasASessionOfItsOwn) {
  prueba_.fijar("TIMEOUT", "60");
  HostPrueba host;
  conectar(1, host);
  host.rechazar();
  HostMudo mudo(host.puerto());  // the clients' writers stay connecting
  Cliente uno(puertos_locales_[1]);
  Cliente dos(puertos_locales_[1]);
  ASSERT_TRUE(uno.conectado());
  ASSERT_TRUE(dos.conectado());
  const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (control_->escucha(1).sesiones() < 2 && std::chrono::steady_clock::now() < fin) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(2u, control_->escucha(1).sesiones());
  EXPECT_EQ(2, control_->escucha(1).conectados());
  control_->parar();
  EXPECT_TRUE(uno.esperar_cierre());
  EXPECT_TRUE(dos.esperar_cierre());
}

}  // namespace
