// The operator's lines about a session and a host, read from the log of the
// real agent as users run it (the kordlv program in console mode, the test
// market host on loopback, local clients on its ports): the one line that
// closes every client session, with its counts and why it ended, and the
// lines that name the connection and address of a host that does not
// answer, and say when it answers again.
#include <chrono>
#include <csignal>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/agente_prueba.h"
#include "common/cliente_numerado.h"
#include "common/control_prueba.h"
#include "common/fix_prueba.h"
#include "common/host_prueba.h"
#include "common/prueba.h"
#include "local/bloques_prueba.h"
#include "records/unidades.h"

#ifndef KORDLV_EJECUTABLE
#error "the build must give the path of the kordlv program"
#endif

namespace {

using prueba::hora_mas;
using prueba::segundos_de_hoy;
using prueba::kLentitud;

using prueba::ClienteNumerado;
using prueba::ConexionPrueba;
using prueba::HostPrueba;


const int kPrevios = 10;  // records that cross each way before the end
using Reloj = std::chrono::steady_clock;


// One session-end line, taken apart.
struct FinSesion {
  int conexion = 0;
  std::string cliente, codigo, sesion, cifrada, causa;
  unsigned long long registros_ch = 0, bytes_ch = 0, registros_hc = 0, bytes_hc = 0;
};

const char kPatronFin[] =
    "FIN SESION conexion=([0-9]+) cliente=([^ ]+) codigo=([^ ]+) sesion=([^ ]+) cifrada=(si|no) "
    "duracion=[0-9]+\\.[0-9]{3}s cliente->host registros=([0-9]+) bytes=([0-9]+) "
    "host->cliente registros=([0-9]+) bytes=([0-9]+) causa=([a-z ]+)";

// Every session-end line of `log`, in order.
std::vector<FinSesion> lineas_fin(const std::string& log) {
  std::vector<FinSesion> lineas;
  const std::regex patron(kPatronFin);
  for (const std::string& linea : prueba::lineas(log)) {
    std::smatch m;
    if (!std::regex_search(linea, m, patron)) continue;
    FinSesion f;
    f.conexion = std::stoi(m[1]);
    f.cliente = m[2];
    f.codigo = m[3];
    f.sesion = m[4];
    f.cifrada = m[5];
    f.registros_ch = std::stoull(m[6]);
    f.bytes_ch = std::stoull(m[7]);
    f.registros_hc = std::stoull(m[8]);
    f.bytes_hc = std::stoull(m[9]);
    f.causa = m[10];
    lineas.push_back(f);
  }
  return lineas;
}

// What crossed a session each way, as its peers saw it.
struct Cuentas {
  unsigned long long registros_ch = 0, bytes_ch = 0, registros_hc = 0, bytes_hc = 0;
};

class SesionFin : public ::testing::Test {
 protected:
  void arrancar(const std::vector<ConexionPrueba>& conexiones, const std::map<std::string, std::string>& ajustes) {
    agente_.configurar(prueba::configuracion_prueba(conexiones, ajustes));
    ASSERT_TRUE(agente_.arrancar());
  }

  // The session-end lines of the log once there are `n` of them (all there
  // are after 30 s).
  std::vector<FinSesion> esperar_fin(size_t n) const {
    const auto fin = Reloj::now() + std::chrono::seconds(30 * kLentitud);
    std::vector<FinSesion> lineas = lineas_fin(agente_.log());
    while (lineas.size() < n && Reloj::now() < fin) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      lineas = lineas_fin(agente_.log());
    }
    return lineas;
  }

  // The number of lines of the log from `desde` on that match `patron`.
  size_t contar(const std::string& patron, size_t desde = 0) const {
    const std::string log = agente_.log();
    const std::regex re(patron);
    size_t n = 0;
    for (const std::string& linea : prueba::lineas(desde < log.size() ? log.substr(desde) : std::string()))
      if (std::regex_search(linea, re)) ++n;
    return n;
  }

  // Waits until the log holds a line matching `patron` from `desde` on.
  bool esperar_linea(const std::string& patron, size_t desde, int segundos) const {
    const auto fin = Reloj::now() + std::chrono::seconds(segundos);
    while (contar(patron, desde) == 0) {
      if (Reloj::now() > fin) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  prueba::AgentePrueba agente_{KORDLV_EJECUTABLE};
};

// ---------------------------------------------------------------------------
// The session-end line after each way a standard session ends

// A standing session: the host that echoes, its connection, the client.
struct Escena {
  HostPrueba& host;
  int s;
  std::unique_ptr<ClienteNumerado>& cliente;
  prueba::AgentePrueba& agente;
};

struct CasoFin {
  const char* nombre;
  std::map<std::string, std::string> ajustes;
  bool ventana;  // the trading window ends a few seconds after the start
  std::function<void(Escena&)> terminar;  // ends the session
  const char* causa;
  bool exactas;  // nothing crosses after the first records: the counts are those
  int salida;    // the agent's exit status once it has ended; -1: it goes on, a stop ends it
};

void PrintTo(const CasoFin& c, std::ostream* os) { *os << c.nombre; }

// A block head whose length field (3) is below the head's own 5 bytes: no
// unit can be cut there.
std::string cabecera_danada() { return prueba::campo(3) + std::string(1, kBloqueComprimido) + "xxxx"; }

const std::map<std::string, std::string> kColasCortas = {{"HOST_QUEUE_BUFFER_HIGH", "200000"},
                                                         {"HOST_QUEUE_BUFFER_LOW", "100000"}};

std::map<std::string, std::string> con(std::map<std::string, std::string> a,
                                       const std::map<std::string, std::string>& b) {
  for (const auto& x : b) a[x.first] = x.second;
  return a;
}

const CasoFin kCasosFin[] = {
    {"ClientCloses", {}, false, [](Escena& e) { e.cliente.reset(); }, "cliente cerro", true, -1},
    // Below level 10 the records go in batches and by direct sends.
    {"ClientClosesBatched", {{"DEBUG", "0"}}, false, [](Escena& e) { e.cliente.reset(); }, "cliente cerro", true,
     -1},
    {"ClientDisappears", {{"DEBUG", "0"}}, false, [](Escena& e) { e.cliente->desaparecer(); }, "cliente cerro",
     true, -1},
    {"HostDrops", {}, false, [](Escena& e) { e.host.soltar(e.s); }, "host cerro", true, -1},
    {"HostDropsBatched", {{"DEBUG", "0"}}, false, [](Escena& e) { e.host.soltar(e.s); }, "host cerro", true, -1},
    // The host reads nothing more: a send to it runs out of TIMEOUT.
    {"HostStopsReading", con(kColasCortas, {{"TIMEOUT", "2"}, {"TIME_QUEUE", "60"}}), false,
     [](Escena& e) {
       e.host.atascar(e.s, true);
       e.cliente->llenar(kPrevios + 1);
     },
     "host no responde", false, -1},
    // The client reads nothing more: the queue towards it stays full for
    // TIME_QUEUE seconds.
    {"ClientStopsReading", con(kColasCortas, {{"TIMEOUT", "30"}, {"TIME_QUEUE", "2"}}), false,
     [](Escena& e) {
       e.cliente->dejar_de_leer();
       e.cliente->llenar(kPrevios + 1);
     },
     "cola llena", false, -1},
    {"Sigterm", {}, false, [](Escena& e) { e.agente.senalar(SIGTERM); }, "detencion", true, 0},
    {"DamagedLengthField", {}, false, [](Escena& e) { e.cliente->enviar_bytes(cabecera_danada()); },
     "entrada danada", true, -1},
    {"DamagedLengthFieldBatched", {{"DEBUG", "0"}}, false,
     [](Escena& e) { e.cliente->enviar_bytes(std::string(64, '\xFF')); }, "entrada danada", true, -1},
    {"WindowCloses", {}, true, [](Escena&) {}, "fin de horario", true, 255},
};

class FinPorCausa : public SesionFin, public ::testing::WithParamInterface<CasoFin> {};

// One session per case, ended its own way after kPrevios records each way:
// exactly one session-end line, with the connection, the client's address,
// the agent code, the host's session number, the cause, and (when nothing
// crosses after the first records) the records and bytes that reached the
// host and the client.
TEST_P(FinPorCausa, OneLineWithTheCauseAndWhatCrossed) {
  const CasoFin& caso = GetParam();
  if (caso.ventana && segundos_de_hoy() > 86400 - 60) GTEST_SKIP() << "too close to midnight";
  HostPrueba host;
  host.set_eco(true);
  const int local = HostPrueba::puerto_libre();
  std::map<std::string, std::string> ajustes = caso.ajustes;
  if (caso.ventana) ajustes["ENDTIME"] = hora_mas(6);
  arrancar({{0, host.puerto(), local}}, ajustes);
  // At level 0 the listener's opening is not logged: the client tries until
  // it is taken.
  std::unique_ptr<ClienteNumerado> cliente;
  const auto limite = Reloj::now() + std::chrono::seconds(30 * kLentitud);
  for (;;) {
    cliente.reset(new ClienteNumerado(local));
    if (cliente->conectado() || Reloj::now() > limite) break;
    ASSERT_TRUE(agente_.corriendo()) << agente_.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(cliente->conectado()) << agente_.error();
  ASSERT_EQ(kPrevios, cliente->enviar(1, kPrevios));
  ASSERT_TRUE(cliente->esperar_recibidos(kPrevios, 30 * kLentitud));
  // The start-up writer's test connections present nothing.
  int s = -1;
  for (int i = 0; s < 0 && i < host.conexiones(); ++i)
    if (!host.presentacion(i).empty()) s = i;
  ASSERT_GE(s, 0);
  ASSERT_TRUE(host.esperar_unidades(s, kPrevios, 30 * kLentitud));

  Cuentas cruzado;
  for (const std::string& u : host.unidades(s)) {
    ++cruzado.registros_ch;
    cruzado.bytes_ch += u.size();
  }
  cruzado.registros_hc = cliente->recibidos().size() * 1ULL;
  cruzado.bytes_hc = cruzado.registros_hc * prueba::kLargoNumerado;
  for (const std::string& u : cliente->otras()) {
    ++cruzado.registros_hc;
    cruzado.bytes_hc += u.size();
  }

  Escena escena{host, s, cliente, agente_};
  caso.terminar(escena);
  const std::vector<FinSesion> lineas = esperar_fin(1);
  ASSERT_EQ(1u, lineas.size()) << agente_.log().substr(agente_.log().size() > 3000 ? agente_.log().size() - 3000 : 0);
  const FinSesion& f = lineas[0];
  EXPECT_EQ(caso.causa, f.causa);
  EXPECT_EQ(1, f.conexion);
  EXPECT_THAT(f.cliente, ::testing::MatchesRegex("127\\.0\\.0\\.1:[0-9]+"));
  EXPECT_EQ("KOR1", f.codigo);
  EXPECT_EQ("0000004321", f.sesion);
  EXPECT_EQ("no", f.cifrada);
  if (caso.exactas) {
    EXPECT_EQ(cruzado.registros_ch, f.registros_ch);
    EXPECT_EQ(cruzado.bytes_ch, f.bytes_ch);
    EXPECT_EQ(cruzado.registros_hc, f.registros_hc);
    EXPECT_EQ(cruzado.bytes_hc, f.bytes_hc);
  } else {
    EXPECT_GE(f.registros_ch, cruzado.registros_ch);
    EXPECT_GE(f.registros_hc, cruzado.registros_hc);
  }

  if (caso.salida < 0) agente_.senalar(SIGTERM);
  EXPECT_EQ(caso.salida < 0 ? 0 : caso.salida, agente_.esperar_fin(60 * kLentitud)) << agente_.error();
  EXPECT_EQ(1u, lineas_fin(agente_.log()).size()) << "the session ended more than once";
}

INSTANTIATE_TEST_SUITE_P(Causas, FinPorCausa, ::testing::ValuesIn(kCasosFin),
                         [](const ::testing::TestParamInfo<CasoFin>& i) { return std::string(i.param.nombre); });

// An enciphered session says so, and a Fix-kind session, which presents no
// code and has no session number, has its line too, with its messages
// counted each way.
TEST_F(SesionFin, AnEncipheredSessionAndAFixKindSessionHaveTheirLinesToo) {
  HostPrueba estandar;
  HostPrueba::Respuesta r;
  r.cifrado = 'S';
  r.sesion = "0000000077";
  estandar.set_respuesta(r);
  estandar.set_eco(true);
  HostPrueba fix;
  const int local = HostPrueba::puerto_libre();
  const int local_fix = HostPrueba::puerto_libre();
  arrancar({{0, estandar.puerto(), local}, {1, fix.puerto(), local_fix}}, {});
  ASSERT_TRUE(agente_.esperar_escucha(local, 0, 30 * kLentitud)) << agente_.error();
  ASSERT_TRUE(agente_.esperar_escucha(local_fix, 0, 30 * kLentitud));

  {
    ClienteNumerado cliente(local);
    ASSERT_TRUE(cliente.conectado());
    ASSERT_EQ(kPrevios, cliente.enviar(1, kPrevios));
    ASSERT_TRUE(cliente.esperar_recibidos(kPrevios, 30 * kLentitud));
  }
  std::vector<FinSesion> lineas = esperar_fin(1);
  ASSERT_EQ(1u, lineas.size());
  EXPECT_EQ(1, lineas[0].conexion);
  EXPECT_EQ("si", lineas[0].cifrada);
  EXPECT_EQ("0000000077", lineas[0].sesion);
  EXPECT_EQ("cliente cerro", lineas[0].causa);

  {
    prueba::Cliente cliente(local_fix);
    ASSERT_TRUE(cliente.conectado());
    const std::string uno = prueba::orden_fix(1);
    const std::string dos = prueba::orden_fix(2);
    ASSERT_TRUE(cliente.enviar(uno + dos));
    ASSERT_TRUE(fix.esperar_conexiones(2, 30 * kLentitud));
    int s = -1;
    const auto fin = Reloj::now() + std::chrono::seconds(30 * kLentitud);
    while (s < 0 && Reloj::now() < fin) {
      for (int i = 0; i < fix.conexiones(); ++i)
        if (!fix.recibido(i).empty()) s = i;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(s, 0);
    ASSERT_TRUE(fix.esperar_recibido(s, uno.size() + dos.size(), 30 * kLentitud));
    const std::string respuesta = prueba::orden_fix(3);
    ASSERT_TRUE(fix.enviar(s, respuesta));
    ASSERT_EQ(respuesta, cliente.leer(respuesta.size(), 30 * kLentitud));
  }
  lineas = esperar_fin(2);
  ASSERT_EQ(2u, lineas.size());
  const FinSesion& f = lineas[1];
  EXPECT_EQ(2, f.conexion);
  EXPECT_EQ("-", f.codigo);
  EXPECT_EQ("-", f.sesion);
  EXPECT_EQ("no", f.cifrada);
  EXPECT_EQ("cliente cerro", f.causa);
  EXPECT_EQ(2u, f.registros_ch);
  EXPECT_EQ(prueba::orden_fix(1).size() + prueba::orden_fix(2).size(), f.bytes_ch);
  EXPECT_EQ(1u, f.registros_hc);
  EXPECT_EQ(prueba::orden_fix(3).size(), f.bytes_hc);
  agente_.senalar(SIGTERM);
  EXPECT_EQ(0, agente_.esperar_fin(60 * kLentitud)) << agente_.error();
}

// ---------------------------------------------------------------------------
// A host that does not answer, then answers again

// The host refuses at the start: every failed attempt of the start-up
// writer has, beside its usual line, one that names the connection, the
// address key, the address and the port. Once the host listens again, one
// line says that it is reachable after so many failed attempts, as many as
// the failure lines; later successful connections (the test connection
// after the client's session) add no such line.
TEST_F(SesionFin, TheHostReachableAgainIsLoggedOnceWithTheFailedAttempts) {
  HostPrueba host;
  host.set_eco(true);
  host.rechazar();
  const int local = HostPrueba::puerto_libre();
  const std::string puerto = std::to_string(host.puerto());
  arrancar({{0, HostPrueba::puerto_libre(), HostPrueba::puerto_libre()}, {0, host.puerto(), local}}, {});
  const std::string fallo = "==>ERROR: conexion 2 IP_KOR_[123]=127\\.0\\.0\\.1:" + puerto +
                            ": host remoto no responde ERRNO=[0-9]+";
  ASSERT_TRUE(esperar_linea(fallo, 0, 30 * kLentitud)) << agente_.log();
  ASSERT_TRUE(esperar_linea("ERROR: conexion 2 IP_KOR_1=", 0, 30 * kLentitud));
  // The usual line stays, once per attempt as before.
  EXPECT_GE(contar("WriterHost0::conectar\\(\\)=>ERROR - host remoto no responde ERRNO=", 0), contar(fallo, 0));
  EXPECT_EQ(0u, contar("HOST ALCANZABLE"));

  host.escuchar();
  const std::string alcanzable =
      "==>HOST ALCANZABLE conexion=2 IP_KOR_([123])=127\\.0\\.0\\.1:" + puerto + " tras ([0-9]+) intentos fallidos";
  ASSERT_TRUE(esperar_linea(alcanzable, 0, 30 * kLentitud)) << agente_.log();
  const size_t tras = agente_.log().size();
  const size_t fallidos = contar(fallo, 0);
  std::smatch m;
  const std::string log = agente_.log();
  for (const std::string& linea : prueba::lineas(log)) {
    if (std::regex_search(linea, m, std::regex(alcanzable))) {
      EXPECT_EQ(fallidos, std::stoul(m[2].str())) << linea;
      break;
    }
  }
  // The other connection's host never answers: its lines name connection 1.
  EXPECT_GT(contar("==>ERROR: conexion 1 IP_KOR_[123]=127\\.0\\.0\\.1:[0-9]+: host remoto no responde", 0), 0u);

  ASSERT_TRUE(agente_.esperar_escucha(local, 0, 30 * kLentitud));
  {
    ClienteNumerado cliente(local);
    ASSERT_TRUE(cliente.conectado());
    ASSERT_EQ(kPrevios, cliente.enviar(1, kPrevios));
    ASSERT_TRUE(cliente.esperar_recibidos(kPrevios, 30 * kLentitud));
  }
  ASSERT_EQ(1u, esperar_fin(1).size());
  ASSERT_TRUE(agente_.esperar_escucha(local, tras, 30 * kLentitud)) << "the listener did not open again";
  EXPECT_EQ(1u, contar("HOST ALCANZABLE conexion=2")) << "logged again without a failure";
  agente_.senalar(SIGTERM);
  EXPECT_EQ(0, agente_.esperar_fin(60 * kLentitud)) << agente_.error();
}

}  // namespace
