// Tests of the live view's texts, rendered from a registry filled here:
// the Prometheus lines a scraper reads, the escaping of whatever a client
// or a setting put into a text, and that no key reaches any of them.
#include "vista/Paginas.h"

#include <cstring>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/prueba.h"
#include "records/EstadoSesion.h"
#include "records/Metricas.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A key that would be seen if any text carried it.
const unsigned char kClave[EstadoSesion::kClave + 1] = "CLAVESECRETACLAVESECRETACLAVE123";
const char kEtiquetas1[] = "connection=\"1\",port=\"5701\",kind=\"standard\",role=\"MCAS\"";

class PaginasTest : public ::testing::Test {
 protected:
  PaginasTest() {
    metricas_.set_version("1.2.3.4\"<x>");
    MetricasConexion* c = metricas_.registrar(1, 5701, "standard", "MCAS");
    c->contar(kClienteHost, 7, 700);
    c->contar(kHostCliente, 3, 129);
    c->contar_bloque(kClienteHost);
    c->contar_latido(kHostCliente);
    c->contar_latido(kHostCliente);
    c->anotar_latencia(kClienteHost, 3000, 4);           // 3 us: the first bucket
    c->anotar_latencia(kClienteHost, 2000000000ULL, 1);  // 2 s: above every bound
    c->intento_host(1, false);
    c->intento_host(2, true);
    c->intento_host(1, true);
    c->contar_cambio_de_host();
    c->set_direccion(1, "127.0.0.1:5700");
    c->set_host_alcanzable(true);
    c->set_escucha_abierta(true);
    c->sesion_terminada(CausaFin::host_cerro);
    // A role that needs escaping in a label.
    metricas_.registrar(2, 5702, "fix", "a\"b\\c");
    sesion_.set_metricas(c);
    sesion_.set_cliente("127.0.0.1:40000");
    sesion_.set_codigo("<b>K&1\"'");
    sesion_.set_numero("0000004321", 10);
    sesion_.set_clave(kClave);
    sesion_.set_encriptar(true);
    sesion_.set_respuesta();
    sesion_.contar_cliente(2, 200, reloj_ns());
    foto_ = vista::tomar(metricas_);
  }

  Metricas metricas_;  // outlives the session, which leaves it as it goes
  EstadoSesion sesion_;
  vista::Instantanea foto_;
};

TEST_F(PaginasTest, PrometheusTextHoldsEveryMetricWithItsLabels) {
  const std::string texto = vista::texto_metricas(foto_);
  const std::string e1 = kEtiquetas1;
  const std::string kLineas[] = {
      "kordlv_build_info{version=\"1.2.3.4\\\"<x>\"} 1",
      "kordlv_trading_window_open 0",
      "kordlv_sessions_standing{" + e1 + "} 1",
      "kordlv_sessions_started_total{" + e1 + "} 1",
      "kordlv_session_ends_total{" + e1 + ",cause=\"host_closed\"} 1",
      "kordlv_session_ends_total{" + e1 + ",cause=\"client_closed\"} 0",
      "kordlv_records_total{" + e1 + ",direction=\"client_to_host\"} 9",
      "kordlv_records_total{" + e1 + ",direction=\"host_to_client\"} 3",
      "kordlv_bytes_total{" + e1 + ",direction=\"client_to_host\"} 900",
      "kordlv_blocks_total{" + e1 + ",direction=\"client_to_host\"} 1",
      "kordlv_heartbeats_total{" + e1 + ",direction=\"host_to_client\"} 2",
      "kordlv_queue_messages{" + e1 + ",direction=\"client_to_host\"} 0",
      "kordlv_host_connection_attempts_total{" + e1 + ",address=\"IP_KOR_1\"} 2",
      "kordlv_host_connection_failures_total{" + e1 + ",address=\"IP_KOR_1\"} 1",
      "kordlv_host_connection_failures_total{" + e1 + ",address=\"IP_KOR_2\"} 0",
      "kordlv_host_failovers_total{" + e1 + "} 1",
      "kordlv_host_address_in_use{" + e1 + "} 1",
      "kordlv_listener_open{" + e1 + "} 1",
      // Buckets are cumulative; the 2 s record is above the last bound.
      "kordlv_record_latency_seconds_bucket{" + e1 + ",direction=\"client_to_host\",le=\"5e-06\"} 4",
      "kordlv_record_latency_seconds_bucket{" + e1 + ",direction=\"client_to_host\",le=\"0.5\"} 4",
      "kordlv_record_latency_seconds_bucket{" + e1 + ",direction=\"client_to_host\",le=\"1\"} 4",
      "kordlv_record_latency_seconds_bucket{" + e1 + ",direction=\"client_to_host\",le=\"+Inf\"} 5",
      "kordlv_record_latency_seconds_count{" + e1 + ",direction=\"client_to_host\"} 5",
      "kordlv_record_latency_seconds_sum{" + e1 + ",direction=\"client_to_host\"} 2.000012",
      // The session's answer came: one session start.
      "kordlv_session_start_seconds_count{" + e1 + "} 1",
      "kordlv_sessions_standing{connection=\"2\",port=\"5702\",kind=\"fix\",role=\"a\\\"b\\\\c\"} 0",
  };
  const std::vector<std::string> lineas = prueba::lineas(texto);
  const std::set<std::string> presentes(lineas.begin(), lineas.end());
  for (const std::string& l : kLineas) EXPECT_EQ(1u, presentes.count(l)) << l << "\n" << texto;
  // Every sample follows its family's TYPE line, and every counter ends in _total.
  std::string familia;
  std::string tipo;
  for (const std::string& l : lineas) {
    if (l.rfind("# TYPE ", 0) == 0) {
      const size_t espacio = l.find(' ', 7);
      familia = l.substr(7, espacio - 7);
      tipo = l.substr(espacio + 1);
      if (tipo == "counter") {
        EXPECT_THAT(familia, ::testing::EndsWith("_total"));
      }
      continue;
    }
    if (l.empty() || l[0] == '#') continue;
    SCOPED_TRACE(l);
    EXPECT_EQ(0u, l.rfind(familia, 0));
    EXPECT_EQ(0u, l.rfind("kordlv_", 0));
  }
}

// What a client or a setting put into a text is shown as text: never as
// markup, never breaking a JSON string or a label; the session's key is in
// none of them.
TEST_F(PaginasTest, TextsAreEscapedAndHoldNoKey) {
  const struct {
    const char* nombre;
    std::string texto;
    std::vector<std::string> presentes;
    std::vector<std::string> ausentes;
  } kCasos[] = {
      {"html",
       vista::pagina_estado(foto_),
       {"<meta http-equiv=\"refresh\" content=\"5\">", "&lt;b&gt;K&amp;1&quot;&#39;", "1.2.3.4&quot;&lt;x&gt;",
        "<tr class=\"sesion\">", "0000004321", "127.0.0.1:40000", "IP_KOR_1 127.0.0.1:5700", "a&quot;b\\c"},
       {"<b>K", "<x>", "src=", "href=", "<link", "<script", "url("}},
      {"json",
       vista::json_estado(foto_),
       {"\"agent_code\":\"<b>K&1\\\"'\"", "\"version\":\"1.2.3.4\\\"<x>\"", "\"session\":\"0000004321\"",
        "\"enciphered\":true", "\"role\":\"a\\\"b\\\\c\"", "\"records\":{\"client_to_host\":9,\"host_to_client\":3}",
        "\"host_closed\":1"},
       {}},
      {"prometheus", vista::texto_metricas(foto_), {}, {"0000004321", "40000", "<b>K"}},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    for (const std::string& p : c.presentes) EXPECT_THAT(c.texto, HasSubstr(p));
    for (const std::string& a : c.ausentes) EXPECT_THAT(c.texto, Not(HasSubstr(a)));
    EXPECT_THAT(c.texto, Not(HasSubstr(reinterpret_cast<const char*>(kClave))));
    EXPECT_THAT(c.texto, Not(HasSubstr("CLAVESECRETA")));
  }
}

TEST(PaginasEscapes, ControlBytesAndQuotes) {
  const struct {
    std::string entrada;
    std::string html;
    std::string json;
    std::string etiqueta;
  } kCasos[] = {
      {"plain", "plain", "plain", "plain"},
      {"a\"b", "a&quot;b", "a\\\"b", "a\\\"b"},
      {"a\\b", "a\\b", "a\\\\b", "a\\\\b"},
      {"a\nb", "a\nb", "a\\u000ab", "a\\nb"},
      {std::string("a\x01\xff", 3), std::string("a\x01\xff", 3), "a\\u0001\\u00ff", std::string("a\x01\xff", 3)},
      {"</td><script>", "&lt;/td&gt;&lt;script&gt;", "</td><script>", "</td><script>"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.entrada);
    EXPECT_EQ(c.html, vista::escapar_html(c.entrada));
    EXPECT_EQ(c.json, vista::escapar_json(c.entrada));
    EXPECT_EQ(c.etiqueta, vista::escapar_etiqueta(c.entrada));
  }
}

}  // namespace
