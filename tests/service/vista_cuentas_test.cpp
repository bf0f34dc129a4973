// The live view against what happened: the real agent with its view on,
// the test market host and a numbered client on loopback. Its counts after
// a scripted session (records both ways, a packed block and a heartbeat from
// the host, the host dropping and coming back on another address key), with
// /metrics read as a scraper reads it; and its readiness as the trading
// window opens and the host goes and comes back.
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/agente_prueba.h"
#include "common/cliente_numerado.h"
#include "common/host_prueba.h"
#include "common/http_prueba.h"
#include "common/prueba.h"

#ifndef KORDLV_EJECUTABLE
#error "the build must give the path of the kordlv program"
#endif

namespace {

using prueba::ClienteNumerado;
using prueba::HostPrueba;
using prueba::kLentitud;
using Reloj = std::chrono::steady_clock;

// The sum of the samples of `nombre` whose labels include every one of
// `etiquetas` (a label set written as in the exposition, `k="v"`).
double valor(const std::string& texto, const std::string& nombre, const std::vector<std::string>& etiquetas = {}) {
  double total = 0;
  std::istringstream lineas(texto);
  for (std::string linea; std::getline(lineas, linea);) {
    if (linea.empty() || linea[0] == '#') continue;
    const size_t fin_nombre = linea.find_first_of("{ ");
    if (linea.compare(0, fin_nombre, nombre) != 0 || fin_nombre != nombre.size()) continue;
    const size_t espacio = linea.rfind(' ');
    const std::string rotulos = linea.substr(fin_nombre, espacio - fin_nombre);
    bool todas = true;
    for (const std::string& e : etiquetas) todas = todas && rotulos.find(e) != std::string::npos;
    if (todas) total += std::stod(linea.substr(espacio + 1));
  }
  return total;
}

class VistaCuentas : public ::testing::Test {
 protected:
  std::string metricas() const { return prueba::obtener(puerto_estado_, "/metrics").cuerpo; }

  // Asks /readyz until it answers `estado` with `cuerpo`; the last answer.
  prueba::RespuestaHttp esperar_listo(int estado, const std::string& cuerpo) const {
    const auto fin = Reloj::now() + std::chrono::seconds(30 * kLentitud);
    prueba::RespuestaHttp r = prueba::obtener(puerto_estado_, "/readyz");
    while ((r.estado != estado || r.cuerpo != cuerpo) && Reloj::now() < fin) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      r = prueba::obtener(puerto_estado_, "/readyz");
    }
    return r;
  }

  // Reads /metrics until `nombre` (with `etiquetas`) reaches `al_menos`;
  // the last text read.
  std::string esperar(const std::string& nombre, const std::vector<std::string>& etiquetas, double al_menos) const {
    const auto fin = Reloj::now() + std::chrono::seconds(30 * kLentitud);
    std::string texto = metricas();
    while (valor(texto, nombre, etiquetas) < al_menos && Reloj::now() < fin) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      texto = metricas();
    }
    return texto;
  }

  prueba::AgentePrueba agente_{KORDLV_EJECUTABLE};
  int puerto_estado_ = HostPrueba::puerto_libre();
};

// Every counter equals what crossed: records and bytes each way (the
// host's answer to the presentation included, the block's records one by
// one), the block and the heartbeat, the session's end and its cause, the
// failed attempts and the failover; each latency histogram counts each
// record once, and the session start once.
TEST_F(VistaCuentas, EveryCounterEqualsWhatCrossedTheWire) {
  HostPrueba host;
  host.set_eco(true);
  const int local = HostPrueba::puerto_libre();
  agente_.configurar(prueba::configuracion_prueba({{0, host.puerto(), local}},
                                                  {{"STATUS_PORT", std::to_string(puerto_estado_)}, {"DEBUG", "0"}}));
  ASSERT_TRUE(agente_.arrancar());
  ASSERT_GE(valor(esperar("kordlv_listener_open", {}, 1), "kordlv_listener_open"), 1) << agente_.error();
  ASSERT_GE(valor(esperar("kordlv_host_reachable", {}, 1), "kordlv_host_reachable"), 1) << agente_.log();

  const int kRegistros = 10;
  ClienteNumerado cliente(local);
  ASSERT_TRUE(cliente.conectado());
  ASSERT_EQ(kRegistros, cliente.enviar(1, kRegistros));
  ASSERT_TRUE(cliente.esperar_recibidos(kRegistros, 30 * kLentitud));
  int s = -1;
  for (int i = 0; s < 0 && i < host.conexiones(); ++i)
    if (!host.presentacion(i).empty()) s = i;
  ASSERT_GE(s, 0);
  // A packed block of three records, then a heartbeat.
  ASSERT_TRUE(host.enviar(s, HostPrueba::bloque3(prueba::numerado(101) + prueba::numerado(102) +
                                                 prueba::numerado(103))));
  ASSERT_TRUE(cliente.esperar_recibidos(kRegistros + 3, 30 * kLentitud));
  ASSERT_TRUE(host.enviar_latido(s));
  esperar("kordlv_heartbeats_total", {"direction=\"host_to_client\""}, 1);

  // The host drops everything and refuses; once an attempt has failed it
  // listens again, and the next attempt, on the next address key, succeeds.
  host.rechazar();
  for (int i = 0; i < host.conexiones(); ++i) host.soltar(i);
  ASSERT_TRUE(cliente.esperar_colgado(30 * kLentitud));
  esperar("kordlv_host_connection_failures_total", {}, 1);
  host.escuchar();
  const std::string texto = esperar("kordlv_host_failovers_total", {}, 1);

  const std::vector<std::string> ida = {"connection=\"1\"", "direction=\"client_to_host\""};
  const std::vector<std::string> vuelta = {"connection=\"1\"", "direction=\"host_to_client\""};
  unsigned long long bytes_ida = 0;
  for (const std::string& u : host.unidades(s)) bytes_ida += u.size();
  const std::string respuesta = HostPrueba::respuesta(HostPrueba::Respuesta());
  EXPECT_EQ(kRegistros, valor(texto, "kordlv_records_total", ida));
  EXPECT_EQ(static_cast<double>(bytes_ida), valor(texto, "kordlv_bytes_total", ida));
  EXPECT_EQ(kRegistros + 1 + 3, valor(texto, "kordlv_records_total", vuelta));
  EXPECT_EQ((kRegistros + 3) * prueba::kLargoNumerado + respuesta.size(), valor(texto, "kordlv_bytes_total", vuelta));
  EXPECT_EQ(1, valor(texto, "kordlv_blocks_total", vuelta));
  EXPECT_EQ(0, valor(texto, "kordlv_blocks_total", ida));
  EXPECT_EQ(1, valor(texto, "kordlv_heartbeats_total", vuelta));
  EXPECT_EQ(kRegistros, valor(texto, "kordlv_record_latency_seconds_count", ida));
  EXPECT_EQ(kRegistros + 1 + 3, valor(texto, "kordlv_record_latency_seconds_count", vuelta));
  EXPECT_EQ(kRegistros, valor(texto, "kordlv_record_latency_seconds_bucket", {"direction=\"client_to_host\"", "le=\"+Inf\""}));
  EXPECT_EQ(1, valor(texto, "kordlv_sessions_started_total"));
  EXPECT_EQ(1, valor(texto, "kordlv_session_start_seconds_count"));
  EXPECT_EQ(1, valor(texto, "kordlv_session_ends_total", {"cause=\"host_closed\""}));
  EXPECT_EQ(1, valor(texto, "kordlv_session_ends_total"));
  EXPECT_EQ(0, valor(texto, "kordlv_sessions_standing"));
  EXPECT_EQ(1, valor(texto, "kordlv_host_failovers_total"));
  EXPECT_GE(valor(texto, "kordlv_host_connection_failures_total"), 1);
  EXPECT_GT(valor(texto, "kordlv_host_connection_attempts_total"),
            valor(texto, "kordlv_host_connection_failures_total"));
  // The ended session's queues go with its tasks, a moment after its end.
  const auto fin = Reloj::now() + std::chrono::seconds(30 * kLentitud);
  std::string colas = metricas();
  while (valor(colas, "kordlv_queue_messages") != 0 && Reloj::now() < fin) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    colas = metricas();
  }
  EXPECT_EQ(0, valor(colas, "kordlv_queue_messages"));
  EXPECT_EQ(0, valor(colas, "kordlv_queue_bytes"));
  EXPECT_EQ(1, valor(texto, "kordlv_trading_window_open"));
}

// Not ready before the window opens (and it says until when), ready once
// it is open with the host reachable, not ready once every address of the
// host has refused, ready again once it answers. Healthy throughout.
TEST_F(VistaCuentas, ReadinessFollowsTheWindowAndTheHost) {
  if (prueba::segundos_de_hoy() > 86400 - 60) GTEST_SKIP() << "too close to midnight";
  HostPrueba host;
  host.set_eco(true);
  const int local = HostPrueba::puerto_libre();
  const std::string apertura = prueba::hora_mas(3);
  agente_.configurar(prueba::configuracion_prueba(
      {{0, host.puerto(), local}},
      {{"STATUS_PORT", std::to_string(puerto_estado_)}, {"STARTTIME", apertura}, {"DEBUG", "0"}}));
  ASSERT_TRUE(agente_.arrancar());
  prueba::RespuestaHttp r = esperar_listo(503, "outside the trading window until " + apertura + "\n");
  EXPECT_EQ(503, r.estado) << r.cuerpo;
  EXPECT_EQ("outside the trading window until " + apertura + "\n", r.cuerpo);
  EXPECT_EQ(200, prueba::obtener(puerto_estado_, "/healthz").estado);
  r = esperar_listo(200, "ready\n");
  EXPECT_EQ(200, r.estado) << r.cuerpo;

  // The host is tried when a client's session needs it, and again once the
  // last client has gone: a session stands when the host goes away.
  ClienteNumerado cliente(local);
  ASSERT_TRUE(cliente.conectado());
  ASSERT_EQ(1, cliente.enviar(1, 1));
  ASSERT_TRUE(cliente.esperar_recibidos(1, 30 * kLentitud));
  host.rechazar();
  for (int i = 0; i < host.conexiones(); ++i) host.soltar(i);
  ASSERT_TRUE(cliente.esperar_colgado(30 * kLentitud));
  r = esperar_listo(503, "connection 1: host unreachable\n");
  EXPECT_EQ("connection 1: host unreachable\n", r.cuerpo);
  EXPECT_EQ(200, prueba::obtener(puerto_estado_, "/healthz").estado);
  host.escuchar();
  r = esperar_listo(200, "ready\n");
  EXPECT_EQ(200, r.estado) << r.cuerpo;
}

}  // namespace
