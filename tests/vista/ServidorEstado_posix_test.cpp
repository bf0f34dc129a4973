// Tests of the live view's server in this process, on loopback, with a
// registry filled here: every endpoint, what it refuses, and what a client
// that misbehaves may cost it (threads, memory, time).
#include "vista/ServidorEstado.h"

#include <arpa/inet.h>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/http_prueba.h"
#include "common/prueba.h"
#include "records/EstadoSesion.h"
#include "records/Metricas.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using prueba::obtener;
using prueba::RespuestaHttp;
using Reloj = std::chrono::steady_clock;

bool hay(const char* programa) { return ::access(programa, X_OK) == 0; }

class ServidorEstadoTest : public ::testing::Test {
 protected:
  ServidorEstadoTest() {
    MetricasConexion* c = metricas_.registrar(1, 5701, "standard", "MCAS");
    c->contar(kClienteHost, 7, 700);
    c->anotar_latencia(kHostCliente, 70000, 3);
    c->intento_host(1, true);
    c->set_direccion(1, "127.0.0.1:5700");
    sesion_.set_metricas(c);
    sesion_.set_cliente("127.0.0.1:40000");
    sesion_.set_codigo("K\"1<");
  }

  // Starts a server with `limites` on a port the system picks.
  void iniciar(const vista::ServidorEstado::Limites& limites) {
    servidor_.reset(new vista::ServidorEstado(metricas_, limites));
    std::string error;
    ASSERT_EQ(0, servidor_->iniciar("127.0.0.1", 0, &error)) << error;
    puerto_ = servidor_->puerto();
    ASSERT_GT(puerto_, 0);
  }

  static vista::ServidorEstado::Limites pequenos() {
    vista::ServidorEstado::Limites l;
    l.hilos = 2;
    l.pendientes = 2;
    l.segundos_peticion = 2;
    l.segundos_entre = 1;
    return l;
  }

  Metricas metricas_;
  EstadoSesion sesion_;
  std::unique_ptr<vista::ServidorEstado> servidor_;
  int puerto_ = 0;
};

TEST_F(ServidorEstadoTest, ServesEveryPageAndRefusesTheRest) {
  iniciar(pequenos());
  const std::string kCienMil(100000, 'a');
  std::string muchas;
  for (int i = 0; i < 2000; ++i) muchas += "X-Relleno: " + std::to_string(i) + "\r\n";
  const struct {
    const char* nombre;
    std::string peticion;
    int estado;
    const char* en_cabeza;
    const char* en_cuerpo;
  } kCasos[] = {
      {"metrics", "GET /metrics HTTP/1.1\r\nConnection: close\r\n\r\n", 200,
       "Content-Type: text/plain; version=0.0.4", "kordlv_records_total{"},
      {"status", "GET /status HTTP/1.1\r\nConnection: close\r\n\r\n", 200, "Content-Type: text/html",
       "<tr class=\"sesion\">"},
      {"status.json", "GET /status.json HTTP/1.1\r\nConnection: close\r\n\r\n", 200,
       "Content-Type: application/json", "\"agent_code\":\"K\\\"1<\""},
      {"the root leads to the page", "GET / HTTP/1.1\r\nConnection: close\r\n\r\n", 302, "Location: /status", ""},
      {"HEAD", "HEAD /metrics HTTP/1.1\r\nConnection: close\r\n\r\n", 200, "Content-Length: ", ""},
      {"unknown path", "GET /secreto HTTP/1.1\r\nConnection: close\r\n\r\n", 404, "", "not found"},
      {"a dot is not any character", "GET /statusxjson HTTP/1.1\r\nConnection: close\r\n\r\n", 404, "", ""},
      {"POST", "POST /metrics HTTP/1.1\r\nContent-Length: 3\r\nConnection: close\r\n\r\nx=1", 405,
       "Allow: GET, HEAD", "method not allowed"},
      {"DELETE", "DELETE /status HTTP/1.1\r\nConnection: close\r\n\r\n", 405, "Allow: GET, HEAD", ""},
      {"a GET with a body", "GET /metrics HTTP/1.1\r\nContent-Length: 10\r\nConnection: close\r\n\r\n0123456789",
       413, "", ""},
      {"garbage", "GARBAGE\r\n\r\n", 400, "", ""},
      {"no version", "GET /metrics\r\n\r\n", 400, "", ""},
      {"a request line of 100000 bytes", "GET /" + kCienMil + " HTTP/1.1\r\n\r\n", 431, "Connection: close",
       "request too large"},
      {"a line without its end", "GET /" + kCienMil, 431, "", ""},
      {"2000 headers", "GET /metrics HTTP/1.1\r\n" + muchas + "\r\n", 431, "", ""},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    const RespuestaHttp r = prueba::interpretar(prueba::intercambiar(puerto_, c.peticion));
    EXPECT_EQ(c.estado, r.estado) << r.cabeza << r.cuerpo.substr(0, 200);
    EXPECT_THAT(r.cabeza, HasSubstr(c.en_cabeza));
    EXPECT_THAT(r.cuerpo, HasSubstr(c.en_cuerpo));
  }
  // Two requests on one connection, kept alive between them.
  const RespuestaHttp dos = prueba::interpretar(prueba::intercambiar(
      puerto_, "GET /healthz HTTP/1.1\r\n\r\nGET /readyz HTTP/1.1\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(503, dos.estado);
}

// The outside judges: promtool takes the text as Prometheus does, and
// python's parser the JSON.
TEST_F(ServidorEstadoTest, PromtoolAndAJsonParserAcceptWhatIsServed) {
  iniciar(pequenos());
  const struct {
    const char* programa;
    const char* comando;
    const char* ruta;
  } kJueces[] = {
      {"/usr/bin/promtool", "/usr/bin/promtool check metrics", "/metrics"},
      {"/usr/bin/python3", "/usr/bin/python3 -c 'import json,sys; json.load(sys.stdin)'", "/status.json"},
  };
  std::string faltan;
  for (const auto& j : kJueces) {
    SCOPED_TRACE(j.ruta);
    if (!hay(j.programa)) {
      faltan += std::string(j.programa) + " ";
      continue;
    }
    const RespuestaHttp r = obtener(puerto_, j.ruta);
    ASSERT_EQ(200, r.estado);
    std::string salida;
    EXPECT_EQ(0, prueba::correr_comando(j.comando, r.cuerpo, &salida)) << salida << "\n" << r.cuerpo;
  }
  if (!faltan.empty()) GTEST_SKIP() << faltan << "not installed (scripts/install-deps.sh installs them)";
}

TEST_F(ServidorEstadoTest, HealthFollowsTheControlLoopAndReadinessSaysWhyNot) {
  vista::ServidorEstado::Limites l = pequenos();
  iniciar(l);
  EXPECT_EQ(503, obtener(puerto_, "/healthz").estado) << "no tick yet";
  metricas_.latido_control();
  const RespuestaHttp sano = obtener(puerto_, "/healthz");
  EXPECT_EQ(200, sano.estado);
  EXPECT_EQ("ok\n", sano.cuerpo);
  {
    // A tick older than the limit is a loop that no longer answers.
    l.latido_ns = 1;
    vista::ServidorEstado viejo(metricas_, l);
    std::string error;
    ASSERT_EQ(0, viejo.iniciar("127.0.0.1", 0, &error)) << error;
    EXPECT_EQ(503, obtener(viejo.puerto(), "/healthz").estado);
  }
  const struct {
    const char* nombre;
    std::function<void()> preparar;
    int estado;
    const char* cuerpo;
  } kCasos[] = {
      {"outside the window", [&] { metricas_.set_ventana(false, 8 * 3600); }, 503,
       "outside the trading window until 08:00:00\n"},
      {"starting", [&] { metricas_.set_ventana(true, 8 * 3600); }, 503, "starting\n"},
      {"host unreachable", [&] { metricas_.set_estado(EstadoAgente::en_servicio); }, 503,
       "connection 1: host unreachable\n"},
      {"ready", [&] { metricas_.buscar(1)->set_host_alcanzable(true); }, 200, "ready\n"},
      {"stopping", [&] { metricas_.set_estado(EstadoAgente::deteniendo); }, 503, "stopping\n"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    c.preparar();
    const RespuestaHttp r = obtener(puerto_, "/readyz");
    EXPECT_EQ(c.estado, r.estado);
    EXPECT_EQ(c.cuerpo, r.cuerpo);
  }
}

// Clients that connect and send nothing, or trickle, hold at most the pool
// and its waiting room; whoever comes beyond them is answered 503 at once,
// a trickling request is cut at its time limit, and the server serves again
// once they go. Stopping does not wait for them.
TEST_F(ServidorEstadoTest, SlowClientsCostAFixedPoolAndAreCutAtTheirTimeLimit) {
  const vista::ServidorEstado::Limites l = pequenos();
  iniciar(l);
  metricas_.latido_control();
  std::vector<std::unique_ptr<prueba::ConexionAbierta>> lentos;
  for (size_t i = 0; i < static_cast<size_t>(l.hilos) + l.pendientes; ++i) {
    lentos.emplace_back(new prueba::ConexionAbierta(puerto_));
    ASSERT_TRUE(lentos.back()->conectada());
    ASSERT_TRUE(lentos.back()->enviar("GET /metr"));
  }
  // Connections are accepted in order: this one finds every thread busy
  // and the waiting room full.
  const auto antes = Reloj::now();
  const RespuestaHttp ocupado = obtener(puerto_, "/healthz");
  EXPECT_EQ(503, ocupado.estado);
  EXPECT_EQ("busy\n", ocupado.cuerpo);
  EXPECT_LT(Reloj::now() - antes, std::chrono::milliseconds(1500)) << "turned away at once, not after a wait";
  // Once they go, the server serves again.
  lentos.clear();
  RespuestaHttp sano;
  const auto limite = Reloj::now() + std::chrono::seconds(10);
  do {
    sano = obtener(puerto_, "/healthz");
  } while (sano.estado != 200 && Reloj::now() < limite);
  EXPECT_EQ(200, sano.estado);
  // A request that trickles in is cut at its limit (2 s), however long it
  // would go on: the server closes, and a send soon fails.
  prueba::ConexionAbierta goteo(puerto_);
  ASSERT_TRUE(goteo.enviar("GET /metrics HTTP/1.1\r\n"));
  const auto inicio = Reloj::now();
  bool cortada = false;
  for (int i = 0; i < 50 && !cortada; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the trickle's own pace
    cortada = !goteo.enviar("X-Goteo: " + std::to_string(i) + "\r\n");
  }
  EXPECT_TRUE(cortada) << "a trickling request held its thread for 10 s";
  EXPECT_GT(Reloj::now() - inicio, std::chrono::milliseconds(1500));
  EXPECT_LT(Reloj::now() - inicio, std::chrono::seconds(5));
  // A slow client does not hold up the stop.
  prueba::ConexionAbierta ultimo(puerto_);
  ASSERT_TRUE(ultimo.enviar("GET /"));
  const auto parada = Reloj::now();
  servidor_->detener();
  EXPECT_LT(Reloj::now() - parada, std::chrono::milliseconds(1000));
}

TEST_F(ServidorEstadoTest, APortInUseIsRefusedWithTheSystemsReason) {
  iniciar(pequenos());
  vista::ServidorEstado otro(metricas_, pequenos());
  std::string error;
  EXPECT_EQ(-1, otro.iniciar("127.0.0.1", puerto_, &error));
  EXPECT_THAT(error, StartsWith("ERRNO="));
  EXPECT_THAT(error, HasSubstr("in use"));
  EXPECT_EQ(-1, otro.iniciar("192.0.2.1", 0, &error)) << "an address of no interface here";
  // The first one still serves.
  EXPECT_EQ(200, obtener(puerto_, "/metrics").estado);
}

}  // namespace
