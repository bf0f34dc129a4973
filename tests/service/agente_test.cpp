// Tests of the agent as a user runs it: the real kordlv program in console
// mode with a configuration in its root, the test market host on loopback,
// local clients on its listening ports, and signals to stop it.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/agente_prueba.h"
#include "common/control_prueba.h"
#include "common/fix_prueba.h"
#include "common/host_prueba.h"
#include "common/mcas_prueba.h"
#include "common/proc_prueba.h"
#include "common/proceso.h"
#include "local/bloques_prueba.h"

#ifndef KORDLV_EJECUTABLE
#error "the build must give the path of the kordlv program"
#endif

namespace {

using prueba::hora_mas;
using prueba::segundos_de_hoy;

using prueba::Cliente;
using prueba::HostPrueba;
using prueba::registro;
using ::testing::HasSubstr;
using ::testing::Not;

// One configured connection of the test.
struct Conexion {
  int tipo;  // 0 standard, 1 Fix
  int puerto_host;
  int puerto_local;
  bool mcas = false;
};


// "address:port" of every listening TCP socket of the process `pid`.
std::set<std::string> escuchas_de(pid_t pid) {
  std::set<std::string> escuchas;
  for (const prueba::Escucha& e : prueba::escuchas(pid)) escuchas.insert(e.direccion + ":" + std::to_string(e.puerto));
  return escuchas;
}

class Agente : public ::testing::Test {
 protected:
  // The configuration: every connection of `conexiones` and the settings
  // every test shares (the whole day as the window unless given).
  static std::string configuracion(const std::vector<Conexion>& conexiones, const std::string& extra = "",
                                   const std::string& desde = "00:00:00",
                                   const std::string& hasta = "23:59:59") {
    std::string cfg =
        "[KORDLV]\nDEBUG=15\nLOGBUF=2\nIP_KOR_1=127.0.0.1\nIP_KOR_2=127.0.0.1\nIP_KOR_3=127.0.0.1\n"
        "IPSOURCE_1=127.0.0.1\nTIMEOUT=5\nTRECONEXION=1\nTIME_QUEUE=5\nTEST=1\nROL=NGMC\n"
        "STARTTIME=" +
        desde + "\nENDTIME=" + hasta + "\nCONEXIONES=" + std::to_string(conexiones.size()) + "\n";
    for (size_t i = 0; i < conexiones.size(); ++i) {
      const std::string n = std::to_string(i + 1);
      const Conexion& c = conexiones[i];
      cfg += "TYPESOURCE_" + n + "=" + std::to_string(c.tipo) + "\nROLINTERNO_" + n + "=G\nPORTSOURCE_" + n +
             "=" + std::to_string(c.puerto_local) + "\nPORTTARGET_" + n + "=" +
             std::to_string(c.puerto_host) + "\n";
      if (c.mcas) cfg += "ROL_" + n + "=MCAS\n";
    }
    return cfg + extra;
  }

  void arrancar(const std::string& cfg) {
    agente_.configurar(cfg);
    ASSERT_TRUE(agente_.arrancar());
  }

  // The listener of `puerto` is open (its opening is logged at level 15).
  void esperar_escucha(int puerto, size_t desde = 0) {
    const std::string sufijo = "(127.0.0.1:" + std::to_string(puerto) + ")\n";
    const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      const std::string log = agente_.log();
      for (size_t p = log.find("::open H=", desde); p != std::string::npos;
           p = log.find("::open H=", p + 1)) {
        if (log.compare(log.find('(', p), sufijo.size(), sufijo) == 0) return;
      }
      ASSERT_LT(std::chrono::steady_clock::now(), fin)
          << "the listener of port " << puerto << " did not open\n"
          << agente_.error();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Stops the agent as Ctrl+C does and returns its exit status.
  int parar(int senal = SIGINT) {
    agente_.senalar(senal);
    return agente_.esperar_fin(30);
  }

  static int sesion(const HostPrueba& host, int k) {
    const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      int vistas = 0;
      for (int i = 0; i < host.conexiones(); ++i) {
        if (!host.presentacion(i).empty() && vistas++ == k) return i;
      }
      if (std::chrono::steady_clock::now() > fin) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  prueba::AgentePrueba agente_{KORDLV_EJECUTABLE};
};

// Two standard connections at once, each against its own host: records go
// to the host and come back (the host echoes them) byte for byte and in
// order.
TEST_F(Agente, RecordsCrossBothWaysOnTwoConnectionsAtOnce) {
  HostPrueba uno;
  HostPrueba dos;
  uno.set_eco(true);
  dos.set_eco(true);
  const int local1 = HostPrueba::puerto_libre();
  const int local2 = HostPrueba::puerto_libre();
  arrancar(configuracion({{0, uno.puerto(), local1}, {0, dos.puerto(), local2}}));
  esperar_escucha(local1);
  esperar_escucha(local2);
  Cliente a(local1);
  Cliente b(local2);
  std::string desde_a;
  std::string desde_b;
  for (int i = 0; i < 20; ++i) {
    desde_a += registro(100 + i * 13, 'A');
    desde_b += registro(300 - i * 7, 'B');
  }
  ASSERT_TRUE(a.enviar(desde_a));
  ASSERT_TRUE(b.enviar(desde_b));
  const std::string respuesta = HostPrueba::respuesta(HostPrueba::Respuesta());
  EXPECT_EQ(respuesta + desde_a, a.leer(respuesta.size() + desde_a.size(), 20));
  EXPECT_EQ(respuesta + desde_b, b.leer(respuesta.size() + desde_b.size(), 20));
  EXPECT_EQ(0, parar());
}

// The MCAS role: after the client's first record, records reach the host
// only in blocks, enciphered under the session's key when the answer says
// 'S'. With a late answer, the records the client sends before it wait in
// the agent for it.
struct CasoMcas {
  char cifrado;
  bool tarde;  // the test answers the presentation itself, once records wait
};

class AgenteMcas : public Agente, public ::testing::WithParamInterface<CasoMcas> {};

TEST_P(AgenteMcas, RecordsReachTheHostOnlyInBlocksOfTheAnswersKind) {
  const CasoMcas c = GetParam();
  HostPrueba host;
  HostPrueba::Respuesta r;
  r.cifrado = c.cifrado;
  r.responder = !c.tarde;
  host.set_respuesta(r);
  const int local = HostPrueba::puerto_libre();
  arrancar(configuracion({{0, host.puerto(), local, true}}, "ROL=MCAS\n"));
  esperar_escucha(local);
  Cliente cliente(local);
  const std::string primero = registro(100, 'A');
  ASSERT_TRUE(cliente.enviar(primero));
  const int s = sesion(host, 0);
  ASSERT_GE(s, 0);
  const std::string respuesta = HostPrueba::respuesta(r);
  std::string enviados;
  if (c.tarde) {
    for (int i = 0; i < 100; ++i) enviados += registro(200 + i % 30, static_cast<char>('B' + i % 7));
    ASSERT_TRUE(cliente.enviar(enviados));
    EXPECT_TRUE(agente_.esperar_log("::svc()=>esperando respuesta del host, retenidos ", 10));
    ASSERT_TRUE(host.enviar(s, respuesta));
  }
  ASSERT_EQ(respuesta, cliente.leer(respuesta.size(), 20));
  std::string despues;
  for (int i = 0; i < 200; ++i) despues += registro(120 + i % 50, static_cast<char>('A' + i % 9));
  ASSERT_TRUE(cliente.enviar(despues));
  enviados += despues;
  const std::string clave = r.cifrado == 'S' ? HostPrueba::clave_sesion(HostPrueba::hoy()) : std::string();
  EXPECT_EQ(primero + enviados, prueba::recibir_mcas(host, s, primero.size() + enviados.size(), clave));
  EXPECT_EQ(0, parar());
}

INSTANTIATE_TEST_SUITE_P(Cifrado, AgenteMcas,
                         ::testing::Values(CasoMcas{'N', false}, CasoMcas{'S', false}, CasoMcas{'S', true}));

// A Fix-kind connection relays FIX messages unchanged both ways.
TEST_F(Agente, AFixKindConnectionRelaysMessagesUnchanged) {
  HostPrueba host;
  const int local = HostPrueba::puerto_libre();
  arrancar(configuracion({{1, host.puerto(), local}}));
  esperar_escucha(local);
  Cliente cliente(local);
  const std::string mensaje = prueba::orden_fix(1);
  ASSERT_TRUE(cliente.enviar(mensaje));
  int s = -1;
  const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (s < 0 && std::chrono::steady_clock::now() < fin) {
    for (int i = 0; i < host.conexiones(); ++i) {
      if (!host.recibido(i).empty()) s = i;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(s, 0);
  ASSERT_TRUE(host.esperar_recibido(s, mensaje.size()));
  EXPECT_EQ(mensaje, host.recibido(s));
  ASSERT_TRUE(host.enviar(s, mensaje));
  EXPECT_EQ(mensaje, cliente.leer(mensaje.size(), 20));
  EXPECT_FALSE(prueba::existe(agente_.raiz() + "/DLV.id"));
  EXPECT_EQ(0, parar());
}

// Ctrl+C with a client connected: the client is hung up, the shutdown runs
// in order, the session counter's file goes, and the agent ends with 0.
TEST_F(Agente, CtrlCWithAClientConnectedEndsInOrderWithZero) {
  HostPrueba host;
  host.set_eco(true);
  const int local = HostPrueba::puerto_libre();
  arrancar(configuracion({{0, host.puerto(), local}}));
  esperar_escucha(local);
  Cliente cliente(local);
  const std::string r = registro(80);
  ASSERT_TRUE(cliente.enviar(r));
  const std::string respuesta = HostPrueba::respuesta(HostPrueba::Respuesta());
  ASSERT_EQ(respuesta + r, cliente.leer(respuesta.size() + r.size(), 20));
  EXPECT_TRUE(prueba::existe(agente_.raiz() + "/data/sesiones.dat"));
  EXPECT_EQ(0, parar(SIGINT));
  EXPECT_TRUE(cliente.esperar_cierre());
  EXPECT_FALSE(prueba::existe(agente_.raiz() + "/data/sesiones.dat"));
  const std::string log = agente_.log();
  const char* const kOrden[] = {"==>Service control stop requested\n",
                                "==>ERROR: exception -> deteniendo el servicio\n",
                                "==>Esperando Threads...\n",
                                "==>Deteniendo to-host queue (1)...\n",
                                "==>Deteniendo Escuchas ...\n",
                                "==>Eliminando Escuchas ...\n",
                                "==>Shutting down\n",
                                "==>CERRANDO LOG"};
  size_t desde = 0;
  for (const char* linea : kOrden) {
    const size_t donde = log.find(linea, desde);
    EXPECT_NE(std::string::npos, donde) << linea;
    if (donde != std::string::npos) desde = donde;
  }
}

// The trading window closes during a session: the agent ends through its
// ordered shutdown with -1, to be started again from outside.
TEST_F(Agente, TheWindowClosingDuringASessionEndsWithMinusOne) {
  if (segundos_de_hoy() > 86400 - 60) GTEST_SKIP() << "too close to midnight for a window that closes soon";
  HostPrueba host;
  host.set_eco(true);
  const int local = HostPrueba::puerto_libre();
  arrancar(configuracion({{0, host.puerto(), local}}, "", "00:00:00", hora_mas(6)));
  esperar_escucha(local);
  Cliente cliente(local);
  ASSERT_TRUE(cliente.enviar(registro(60)));
  ASSERT_TRUE(cliente.leer(HostPrueba::respuesta(HostPrueba::Respuesta()).size() + 60, 20).size() > 0);
  EXPECT_EQ(255, agente_.esperar_fin(40)) << agente_.log();
  const std::string log = agente_.log();
  EXPECT_THAT(log, HasSubstr("=>WriterHost::desconectar...fuera de horario. Se reinicia\n"));
  EXPECT_THAT(log, HasSubstr("==>Shutting down\n"));
  EXPECT_TRUE(cliente.esperar_cierre());
}

// Started outside the window, the agent waits for it; a stop request during
// the wait ends it at once, with 0.
TEST_F(Agente, AStopDuringTheWaitForTheWindowEndsItAtOnce) {
  const long ahora = segundos_de_hoy();
  const bool tarde = ahora > 12 * 3600;
  arrancar(configuracion({{0, HostPrueba::puerto_libre(), HostPrueba::puerto_libre()}}, "",
                         tarde ? "01:00:00" : "13:00:00", tarde ? "02:00:00" : "14:00:00"));
  ASSERT_TRUE(agente_.esperar_log("==>Fuera del horario a dormir ")) << agente_.error();
  // The level-0 line tells the wait at any DEBUG.
  EXPECT_THAT(agente_.log(),
              HasSubstr(std::string("==>waiting for the trading window until ") + (tarde ? "01:00:00" : "13:00:00")));
  const auto inicio = std::chrono::steady_clock::now();
  EXPECT_EQ(0, parar(SIGTERM));
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(5));
  EXPECT_THAT(agente_.log(), HasSubstr("==>Shutting down\n"));
}

// One agent per root: a second kordlv started on the root of a running one,
// in console or in service mode, says so on standard error (the root and
// the running agent's pid) and ends with 2, touching nothing of the root:
// the first one's log gets no line, its session counter stays, and it keeps
// serving. An agent on another root starts beside it all the same.
TEST_F(Agente, ASecondAgentOnTheSameRootEndsWith2AndTheFirstKeepsServing) {
  HostPrueba host;
  host.set_eco(true);
  const int local = HostPrueba::puerto_libre();
  arrancar(configuracion({{0, host.puerto(), local}}));
  esperar_escucha(local);
  const std::string respuesta = HostPrueba::respuesta(HostPrueba::Respuesta());
  Cliente cliente(local);
  const std::string r = registro(80);
  ASSERT_TRUE(cliente.enviar(r));
  ASSERT_EQ(respuesta + r, cliente.leer(respuesta.size() + r.size(), 20));
  const std::string sesiones = agente_.raiz() + "/data/sesiones.dat";
  ASSERT_TRUE(prueba::existe(sesiones));

  const std::string programa = agente_.raiz() + "/bin/kordlv";
  const struct {
    const char* nombre;
    std::vector<std::string> argumentos;
  } kModos[] = {
      {"console mode", {programa, "KORDLV", "-d"}},
      {"service mode", {programa, "KORDLV"}},
  };
  for (const auto& m : kModos) {
    SCOPED_TRACE(m.nombre);
    const size_t antes = agente_.log().size();
    const prueba::ResultadoProceso segundo = prueba::ejecutar(programa, m.argumentos, agente_.raiz() + "/bin", 30);
    ASSERT_TRUE(segundo.terminado);
    EXPECT_EQ(2, segundo.estado) << segundo.error;
    EXPECT_THAT(segundo.error, HasSubstr("ERROR: ya corre un agente en la raiz " + agente_.raiz() + " (pid " +
                                         std::to_string(agente_.pid()) + "); este no se inicia\n"));
    EXPECT_THAT(segundo.error, Not(HasSubstr("A abrir ")));  // never reached its log
    const std::string despues = agente_.log().substr(antes);
    EXPECT_THAT(despues, Not(HasSubstr("*** INICIO(")));
    EXPECT_THAT(despues, Not(HasSubstr("Iniciando...")));
    EXPECT_TRUE(prueba::existe(sesiones));
    EXPECT_TRUE(agente_.corriendo());
  }

  // The first agent serves on.
  ASSERT_TRUE(cliente.enviar(r));
  EXPECT_EQ(r, cliente.leer(r.size(), 20));

  // Another root at the same time: its own listener, its own log.
  HostPrueba otro_host;
  const int otro_local = HostPrueba::puerto_libre();
  prueba::AgentePrueba otro(KORDLV_EJECUTABLE);
  otro.configurar(configuracion({{0, otro_host.puerto(), otro_local}}));
  ASSERT_TRUE(otro.arrancar());
  EXPECT_TRUE(otro.esperar_escucha(otro_local)) << otro.error();
  otro.senalar(SIGTERM);
  EXPECT_EQ(0, otro.esperar_fin(30));

  EXPECT_EQ(0, parar(SIGTERM));
  EXPECT_TRUE(cliente.esperar_cierre());
}

// SIGUSR1 reopens the log by its name, as logrotate expects: after the file
// is moved away, what was written before is in the moved file (ended by the
// closing mark), and from the reopen line on everything goes to a new file
// at the old path; the agent serves on and stops with 0. In the direct
// modes (LOGBUF 2) the signalled thread's caller writes the file, in the
// thread modes (LOGBUF 5) the log thread.
class AgenteReabreLog : public Agente, public ::testing::WithParamInterface<int> {};

TEST_P(AgenteReabreLog, Sigusr1ReopensTheLogMovedAwayWithoutLosingOrRepeatingLines) {
  HostPrueba host;
  host.set_eco(true);
  const int local = HostPrueba::puerto_libre();
  std::string cfg = configuracion({{0, host.puerto(), local}});
  cfg.replace(cfg.find("LOGBUF=2"), 8, "LOGBUF=" + std::to_string(GetParam()));
  arrancar(cfg);
  esperar_escucha(local);
  const std::string ruta = agente_.raiz() + "/log/KORDLV.log";
  const std::string movido = agente_.raiz() + "/log/KORDLV.log.movido";
  std::filesystem::rename(ruta, movido);
  agente_.senalar(SIGUSR1);
  // Lines read "<time>:(<thread>)=>" from the log thread, "==>" otherwise.
  ASSERT_TRUE(agente_.esperar_log("=>LOG REABIERTO (SIGUSR1)\n")) << agente_.error();

  // The moved file ends with the closing mark: nothing reaches it afterwards.
  const std::string viejo = prueba::leer_archivo(movido);
  EXPECT_THAT(viejo, HasSubstr("=>Iniciando...\n"));
  EXPECT_THAT(viejo, ::testing::ContainsRegex("\\*\\*\\* REABRIENDO - [^\n]* \\*\\*\\*\n$"));
  EXPECT_THAT(viejo, Not(HasSubstr("LOG REABIERTO")));

  // A session after the reopen: its lines are in the new file only.
  Cliente cliente(local);
  const std::string r = registro(80);
  ASSERT_TRUE(cliente.enviar(r));
  const std::string respuesta = HostPrueba::respuesta(HostPrueba::Respuesta());
  EXPECT_EQ(respuesta + r, cliente.leer(respuesta.size() + r.size(), 20));
  EXPECT_TRUE(agente_.esperar_log("cantidad de sesiones establecidas=1")) << agente_.log();
  EXPECT_EQ(0, parar(SIGTERM));
  EXPECT_EQ(viejo, prueba::leer_archivo(movido));

  const std::string nuevo = agente_.log();
  EXPECT_THAT(nuevo, ::testing::StartsWith("*** REABIERTO(" + ruta + ") - "));
  EXPECT_THAT(nuevo, HasSubstr("***    FECHA DE PROCESO "));
  EXPECT_THAT(nuevo, HasSubstr("=>CERRANDO LOG"));
  // Every line is in one file or the other, once.
  EXPECT_THAT(nuevo, Not(HasSubstr("=>Iniciando...")));
  EXPECT_THAT(viejo, Not(HasSubstr("cantidad de sesiones establecidas")));
}

INSTANTIATE_TEST_SUITE_P(Logbuf, AgenteReabreLog, ::testing::Values(2, 5),
                         [](const ::testing::TestParamInfo<int>& i) { return "LOGBUF" + std::to_string(i.param); });

// Where the listeners bind: on loopback unless IPSOURCE_1 names another
// address; a value that names no address starts no listener at all (ACE
// would otherwise bind every address of the machine).
struct CasoEscucha {
  const char* nombre;
  const char* linea;     // the IPSOURCE_1 line of the configuration, or none
  const char* direccion; // where both listeners bind; null: nowhere
};

class AgenteEscucha : public Agente, public ::testing::WithParamInterface<CasoEscucha> {};

TEST_P(AgenteEscucha, ListenersBindOnlyTheAddressOfIpsource1) {
  const CasoEscucha& caso = GetParam();
  // A listener opens once its connection has reached its host.
  HostPrueba uno;
  HostPrueba dos;
  std::string cfg = configuracion({{0, uno.puerto(), HostPrueba::puerto_libre()},
                                   {0, dos.puerto(), HostPrueba::puerto_libre()}});
  const std::string nuestra = "IPSOURCE_1=127.0.0.1\n";
  cfg.replace(cfg.find(nuestra), nuestra.size(), caso.linea);
  const int local1 = std::stoi(cfg.substr(cfg.find("PORTSOURCE_1=") + 13));
  const int local2 = std::stoi(cfg.substr(cfg.find("PORTSOURCE_2=") + 13));
  arrancar(cfg);
  if (caso.direccion == nullptr) {
    ASSERT_TRUE(agente_.esperar_log("==>ERROR: problemas iniciando escuchas\n")) << agente_.log();
    EXPECT_THAT(agente_.log(), HasSubstr("::iniciar()=>ERROR direccion de escucha invalida IPSOURCE_1=["));
    EXPECT_NE(-1, agente_.esperar_fin(30));
    return;
  }
  const std::set<std::string> esperadas = {caso.direccion + (":" + std::to_string(local1)),
                                           caso.direccion + (":" + std::to_string(local2))};
  std::set<std::string> vistas;
  const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((vistas = escuchas_de(agente_.pid())) != esperadas && std::chrono::steady_clock::now() < fin)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(esperadas, vistas) << agente_.log();
  EXPECT_EQ(0, parar());
}

const CasoEscucha kEscuchas[] = {
    {"Default", "", "127.0.0.1"},
    {"OtherLoopback", "IPSOURCE_1=127.0.0.2\n", "127.0.0.2"},
    {"EveryAddressWhenAsked", "IPSOURCE_1=0.0.0.0\n", "0.0.0.0"},
    {"Empty", "IPSOURCE_1=\n", nullptr},
};
INSTANTIATE_TEST_SUITE_P(Direcciones, AgenteEscucha, ::testing::ValuesIn(kEscuchas),
                         [](const auto& info) { return std::string(info.param.nombre); });

// The bundled configuration listens on loopback and reaches hosts on
// loopback only.
TEST(ConfiguracionIncluida, ListensAndConnectsOnLoopbackOnly) {
  std::ifstream archivo(KOR_CONFIGURACION_INCLUIDA);
  ASSERT_TRUE(archivo.good());
  std::string linea;
  int direcciones = 0;
  while (std::getline(archivo, linea)) {
    if (linea.rfind("IPSOURCE_", 0) != 0 && linea.rfind("IP_KOR_", 0) != 0) continue;
    ++direcciones;
    EXPECT_EQ("127.0.0.1", linea.substr(linea.find('=') + 1)) << linea;
  }
  EXPECT_GT(direcciones, 0);
}

}  // namespace
