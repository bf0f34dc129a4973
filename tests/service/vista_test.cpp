// The live view of the real kordlv, as its users see it: a scraper and
// promtool read /metrics, a browser renders /status, and clients that
// misbehave on the view's port cost the relay nothing. The agent runs from
// a root of its own against the test market host, with one client session.
#include <chrono>
#include <csignal>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/agente_prueba.h"
#include "common/cliente_numerado.h"
#include "common/host_prueba.h"
#include "common/http_prueba.h"
#include "common/proc_prueba.h"
#include "common/proceso.h"
#include "common/prueba.h"

#ifndef KORDLV_EJECUTABLE
#error "the build must give the path of the kordlv program"
#endif

namespace {

using ::testing::HasSubstr;
using prueba::ClienteNumerado;
using prueba::HostPrueba;
using prueba::kLentitud;
using prueba::obtener;
using prueba::RespuestaHttp;
using Reloj = std::chrono::steady_clock;

const char kPromtool[] = "/usr/bin/promtool";
const char kPrometheus[] = "/usr/bin/prometheus";
const char kChromium[] = "/usr/bin/chromium";

bool hay(const char* programa) { return ::access(programa, X_OK) == 0; }

// The peak resident memory of `pid` so far (VmHWM of /proc/<pid>/status),
// in kB; -1 when unreadable. A peak, so that memory taken and given back
// between two looks is still seen.
// ThreadSanitizer keeps shadow memory several times the size of what the
// program touches: a bound on the agent's memory grows with it.
#if defined(__SANITIZE_THREAD__)
constexpr int kHolguraMemoria = 8;
#else
constexpr int kHolguraMemoria = 1;
#endif

long pico_memoria_kb(pid_t pid) {
  const std::string estado = prueba::leer_archivo("/proc/" + std::to_string(pid) + "/status");
  const size_t p = estado.find("VmHWM:");
  return p == std::string::npos ? -1 : std::atol(estado.c_str() + p + 6);
}

// The samples of `texto` (Prometheus text) named `nombre` whose labels
// hold every one of `etiquetas`: their values.
std::vector<std::string> valores(const std::string& texto, const std::string& nombre,
                                 const std::vector<std::string>& etiquetas) {
  std::vector<std::string> v;
  for (const std::string& l : prueba::lineas(texto)) {
    if (l.rfind(nombre + "{", 0) != 0) continue;
    bool todas = true;
    for (const std::string& e : etiquetas) todas = todas && l.find(e) != std::string::npos;
    if (todas) v.push_back(l.substr(l.rfind(' ') + 1));
  }
  return v;
}

class VistaTest : public ::testing::Test {
 protected:
  VistaTest() { host_.set_eco(true); }

  // The agent with its view on a free port (or `puerto_vista`), one
  // connection to the test host; false when its view does not serve.
  void arrancar(int puerto_vista = 0) {
    vista_ = puerto_vista != 0 ? puerto_vista : HostPrueba::puerto_libre();
    // The session's own time limits are not what these tests look at: a
    // sanitized agent beside the view's misbehaving clients gets time.
    const std::string limite = std::to_string(30 * kLentitud);
    agente_.configurar(prueba::configuracion_prueba(
        {{0, host_.puerto(), local_}},
        {{"STATUS_PORT", std::to_string(vista_)}, {"DEBUG", "10"}, {"TIMEOUT", limite}, {"TIME_QUEUE", limite}}));
    ASSERT_TRUE(agente_.arrancar());
  }

  void esperar_vista() {
    ASSERT_TRUE(agente_.esperar_log("vista en vivo en http://127.0.0.1:" + std::to_string(vista_) + "/", 30))
        << agente_.log();
  }

  // A client session that stands, `n` records relayed each way.
  void sesion(int n) {
    const auto limite = Reloj::now() + std::chrono::seconds(30 * kLentitud);
    for (;;) {
      cliente_.reset(new ClienteNumerado(local_));
      if (cliente_->conectado() || Reloj::now() > limite) break;
      ASSERT_TRUE(agente_.corriendo()) << agente_.error();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(cliente_->conectado()) << agente_.log();
    ASSERT_EQ(n, cliente_->enviar(1, n));
    ASSERT_TRUE(cliente_->esperar_recibidos(n, 30 * kLentitud));
  }

  // Waits until /metrics shows `valor` for the sample; the last text read.
  std::string esperar_metrica(const std::string& nombre, const std::vector<std::string>& etiquetas,
                              const std::string& valor) {
    std::string texto;
    const auto limite = Reloj::now() + std::chrono::seconds(10 * kLentitud);
    do {
      texto = obtener(vista_, "/metrics").cuerpo;
      const std::vector<std::string> v = valores(texto, nombre, etiquetas);
      if (v.size() == 1 && v[0] == valor) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (Reloj::now() < limite);
    return texto;
  }

  HostPrueba host_;
  const int local_ = HostPrueba::puerto_libre();
  int vista_ = 0;
  prueba::AgentePrueba agente_{KORDLV_EJECUTABLE};
  std::unique_ptr<ClienteNumerado> cliente_;
};

// What the view shows of a standing session, in every form: Prometheus
// text that promtool accepts, the JSON, and the page as a browser renders
// it (its session table read from the DOM).
TEST_F(VistaTest, ShowsAStandingSessionToPromtoolAndToABrowser) {
  arrancar();
  esperar_vista();
  sesion(25);
  const std::string texto =
      esperar_metrica("kordlv_records_total", {"connection=\"1\"", "direction=\"client_to_host\""}, "25");
  EXPECT_THAT(valores(texto, "kordlv_records_total", {"direction=\"client_to_host\""}),
              ::testing::ElementsAre("25"));
  EXPECT_THAT(texto, HasSubstr(std::string("kordlv_build_info{version=\"") + KOR_VERSION_TEXTO + "\"} 1\n"));
  EXPECT_THAT(valores(texto, "kordlv_sessions_standing", {"connection=\"1\"", "kind=\"standard\""}),
              ::testing::ElementsAre("1"));
  EXPECT_THAT(valores(texto, "kordlv_sessions_started_total", {"connection=\"1\""}), ::testing::ElementsAre("1"));
  EXPECT_THAT(valores(texto, "kordlv_listener_open", {"connection=\"1\""}), ::testing::ElementsAre("0"))
      << "a standard connection closes its listener while it serves its client";
  std::string faltan;  // the judges not installed: the test is skipped once the others have judged
  if (hay(kPromtool)) {
    std::string salida;
    EXPECT_EQ(0, prueba::correr_comando(std::string(kPromtool) + " check metrics", texto, &salida)) << salida;
  } else {
    faltan += std::string(kPromtool) + " ";
  }
  const RespuestaHttp json = obtener(vista_, "/status.json");
  EXPECT_EQ(200, json.estado);
  EXPECT_THAT(json.cuerpo, HasSubstr("\"agent_code\":\"KOR1\",\"session\":\"0000004321\",\"enciphered\":false"));

  if (!hay(kChromium)) faltan += kChromium;
  if (!faltan.empty()) GTEST_SKIP() << faltan << " not installed (scripts/install-deps.sh installs them)";
  prueba::DirectorioTemporal perfil;
  const std::string orden = "timeout 120 " + std::string(kChromium) + " --headless --disable-gpu " +
                            (::geteuid() == 0 ? "--no-sandbox " : "") + "--user-data-dir=" + perfil.ruta() +
                            " --dump-dom http://127.0.0.1:" + std::to_string(vista_) + "/status 2>/dev/null";
  std::string dom;
  ASSERT_EQ(0, prueba::correr_comando(orden, "", &dom)) << dom;
  // The one session row, cell by cell.
  const std::regex fila("<tr class=\"sesion\">(.*?)</tr>");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(dom, m, fila)) << dom;
  std::vector<std::string> celdas;
  const std::string contenido = m[1];
  const std::regex celda("<td[^>]*>([^<]*)</td>");
  for (auto it = std::sregex_iterator(contenido.begin(), contenido.end(), celda); it != std::sregex_iterator(); ++it)
    celdas.push_back((*it)[1]);
  ASSERT_EQ(11u, celdas.size()) << contenido;
  EXPECT_EQ("1", celdas[0]);
  EXPECT_THAT(celdas[1], ::testing::StartsWith("127.0.0.1:"));
  EXPECT_EQ("KOR1", celdas[2]);
  EXPECT_EQ("0000004321", celdas[3]);
  EXPECT_EQ("no", celdas[4]);
  EXPECT_EQ("25", celdas[6]);
  EXPECT_EQ("2500", celdas[8]);
}

// Debian's Prometheus server, started here on loopback with a
// configuration and a data folder of its own, scrapes the agent every
// second; its query API returns the records the session sent.
TEST_F(VistaTest, PrometheusScrapesTheRecordsTheSessionSent) {
  if (!hay(kPrometheus)) GTEST_SKIP() << kPrometheus << " is not installed (scripts/install-deps.sh installs it)";
  arrancar();
  esperar_vista();
  prueba::DirectorioTemporal dir;
  const int web = HostPrueba::puerto_libre();
  prueba::escribir_archivo(dir / "prometheus.yml",
                           "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                           "scrape_configs:\n  - job_name: kordlv\n    scrape_interval: 1s\n"
                           "    static_configs:\n      - targets: ['127.0.0.1:" +
                               std::to_string(vista_) + "']\n");
  prueba::ProcesoHijo prometheus(kPrometheus,
                                 {"prometheus", "--config.file=" + (dir / "prometheus.yml"),
                                  "--storage.tsdb.path=" + (dir / "datos"),
                                  "--web.listen-address=127.0.0.1:" + std::to_string(web), "--log.level=warn"},
                                 dir.ruta());
  sesion(37);
  // kordlv_records_total{direction="client_to_host"}
  const std::string consulta =
      "/api/v1/query?query=kordlv_records_total%7Bconnection%3D%221%22%2Cdirection%3D%22client_to_host%22%7D";
  const std::regex valor("\"value\":\\[[0-9.]+,\"([0-9]+)\"\\]");
  std::string ultimo;
  std::string visto;
  const auto limite = Reloj::now() + std::chrono::seconds(60 * kLentitud);
  while (visto != "37" && Reloj::now() < limite) {
    ultimo = obtener(web, consulta, 5).cuerpo;
    std::smatch m;
    if (std::regex_search(ultimo, m, valor)) visto = m[1];
    if (visto != "37") std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ("37", visto) << ultimo << "\n" << prometheus.error();
  // The scrape itself was healthy.
  EXPECT_THAT(obtener(web, "/api/v1/query?query=up%7Bjob%3D%22kordlv%22%7D", 5).cuerpo,
              HasSubstr("\"value\":["));
  prometheus.detener();
}

// Misbehaving clients of the view: requests far too large, garbage, a
// POST, and more connections held open than the view has threads. The
// session goes on relaying, the agent's memory stays where it was, and the
// view answers again once they go.
TEST_F(VistaTest, BadInputNeitherStopsTheRelayNorGrowsItsMemory) {
  arrancar();
  esperar_vista();
  sesion(10);
  const long antes = prueba::memoria_residente_kb(agente_.pid());
  ASSERT_GT(antes, 0);
  // 64 MB of a request line that never ends, from a connection held open.
  prueba::ConexionAbierta grande(vista_);
  ASSERT_TRUE(grande.conectada());
  std::thread envio([&grande] {
    const std::string trozo = "GET /" + std::string(1 << 20, 'a');
    for (int i = 0; i < 64 && grande.enviar(trozo); ++i) {
    }
  });
  envio.join();
  std::vector<std::unique_ptr<prueba::ConexionAbierta>> lentos;
  for (int i = 0; i < 40; ++i) {
    lentos.emplace_back(new prueba::ConexionAbierta(vista_));
    lentos.back()->enviar("GET /metrics HTTP/1.1\r\nX-Lento: ");
  }
  for (const char* basura : {"GARBAGE\r\n\r\n", "POST /metrics HTTP/1.1\r\nContent-Length: 3\r\n\r\nx=1",
                             "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03"}) {
    prueba::intercambiar(vista_, basura, 2);
  }
  // The relay goes on meanwhile.
  ASSERT_EQ(200, cliente_->enviar(11, 200))
      << agente_.error() << "\nthe log ends:\n"
      << agente_.log().substr(agente_.log().size() > 3000 ? agente_.log().size() - 3000 : 0);
  ASSERT_TRUE(cliente_->esperar_recibidos(210, 30 * kLentitud));
  EXPECT_TRUE(prueba::seguidos(cliente_->recibidos(), 1));
  const long pico = pico_memoria_kb(agente_.pid());
  EXPECT_LT(pico - antes, 16 * 1024 * kHolguraMemoria)
      << "VmRSS " << antes << " kB before, a peak of " << pico << " kB since";
  lentos.clear();
  // The view answers once they have gone: its threads are free again within
  // a request's time limit, and the control loop answers.
  RespuestaHttp salud;
  const auto limite = Reloj::now() + std::chrono::seconds(15 * kLentitud);
  do {
    salud = obtener(vista_, "/healthz");
  } while (salud.estado != 200 && Reloj::now() < limite);
  EXPECT_EQ(200, salud.estado) << salud.cuerpo;
  EXPECT_EQ(200, obtener(vista_, "/metrics").estado);
}

// A port that cannot be listened on costs the view, not the agent: one
// level-0 line says where and why, and the agent relays as ever.
TEST_F(VistaTest, APortInUseCostsOnlyTheView) {
  const int ocupante = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(ocupante, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, ::bind(ocupante, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(0, ::listen(ocupante, 1));
  socklen_t largo = sizeof a;
  ASSERT_EQ(0, ::getsockname(ocupante, reinterpret_cast<sockaddr*>(&a), &largo));
  const int puerto = ntohs(a.sin_port);
  arrancar(puerto);
  EXPECT_TRUE(agente_.esperar_log("==>ERROR: vista en vivo no disponible, no se puede escuchar en 127.0.0.1:" +
                                      std::to_string(puerto) + " ERRNO=98 [Address already in use]\n",
                                  30))
      << agente_.log();
  sesion(5);
  EXPECT_THAT(agente_.log(), ::testing::Not(HasSubstr("vista en vivo en http")));
  ::close(ocupante);
}

}  // namespace
