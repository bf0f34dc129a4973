// Two real FIX engines keep a FIX 4.4 session through a Fix-kind connection
// of the kordlv program: QuickFIX plays the market host (an acceptor) and a
// local client (an initiator), and the built agent, run from a temporary
// installation root as a user runs it, stands between them.
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/host_prueba.h"
#include "common/proceso.h"
#include "common/prueba.h"
#include "service/extremo_fix.h"

#ifndef KORDLV_EJECUTABLE
#error "the build must give the path of the kordlv program"
#endif

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const int kOrdenes = 300;
const int kPlazo = 30;  // seconds any one step may take, sanitizer builds included

// ClOrdID of order i.
std::string id_orden(int i) { return "ORD" + std::to_string(i); }

// Text of order i (the host's report carries it back): from 1 to 7,999
// characters, spread so that BodyLength takes three and four digits and the
// messages, both ways, run from about a hundred bytes to near the agent's
// largest unit (9,993 bytes).
std::string texto_orden(int i) {
  std::string texto(static_cast<size_t>(1 + (i * 263) % 7999), ' ');
  for (size_t j = 0; j < texto.size(); ++j) texto[j] = static_cast<char>('A' + (i + j) % 26);
  return texto;
}

// The IPv4 addresses that listen on TCP port `puerto` of this machine, as
// /proc/net/tcp prints them: the address's network-order value read as a
// number.
std::vector<uint32_t> escuchas(uint16_t puerto) {
  std::ifstream tabla("/proc/net/tcp");
  std::string linea;
  std::getline(tabla, linea);  // the heading
  std::vector<uint32_t> direcciones;
  while (std::getline(tabla, linea)) {
    std::istringstream campos(linea);
    std::string orden;
    std::string local;
    std::string remota;
    std::string estado;
    campos >> orden >> local >> remota >> estado;
    const size_t dos_puntos = local.find(':');
    if (estado != "0A" || dos_puntos == std::string::npos) continue;  // 0A: listening
    if (std::stoul(local.substr(dos_puntos + 1), nullptr, 16) != puerto) continue;
    direcciones.push_back(static_cast<uint32_t>(std::stoul(local.substr(0, dos_puntos), nullptr, 16)));
  }
  return direcciones;
}

// Where `recibidos` first differs from `esperados` (ClOrdID and Text), or
// empty when they are equal.
std::string diferencia(const std::vector<std::pair<std::string, std::string>>& recibidos,
                       const std::vector<std::pair<std::string, std::string>>& esperados) {
  for (size_t i = 0; i < recibidos.size() && i < esperados.size(); ++i) {
    if (recibidos[i] == esperados[i]) continue;
    return "message " + std::to_string(i + 1) + ": ClOrdID " + recibidos[i].first + " with a Text of " +
           std::to_string(recibidos[i].second.size()) + " characters, not " + esperados[i].first + " with " +
           std::to_string(esperados[i].second.size());
  }
  if (recibidos.size() == esperados.size()) return std::string();
  return std::to_string(recibidos.size()) + " messages, not " + std::to_string(esperados.size());
}

int veces(const std::map<std::string, int>& cuentas, const std::string& clave) {
  const auto it = cuentas.find(clave);
  return it == cuentas.end() ? 0 : it->second;
}

// How many lines of `texto` hold both `a` and `b`.
int lineas_con(const std::string& texto, const std::string& a, const std::string& b) {
  int n = 0;
  for (const std::string& l : prueba::lineas(texto)) {
    if (l.find(a) != std::string::npos && l.find(b) != std::string::npos) ++n;
  }
  return n;
}

class FixQuickfixTest : public ::testing::Test {
 protected:
  FixQuickfixTest() {
    std::filesystem::create_directories(root_ / "bin");
    std::filesystem::create_directories(root_ / "quickfix");
    std::filesystem::create_symlink(KORDLV_EJECUTABLE, root_ / "bin/kordlv");
  }

  // One Fix-kind connection: clients on 127.0.0.1:`local`, the host on
  // 127.0.0.1:`host`; the whole day is the trading window.
  void configurar(uint16_t local, uint16_t host) {
    prueba::escribir_archivo(
        root_ / "bin/KORDLV.cfg",
        "[KORDLV]\nDEBUG=10\nSTARTTIME=00:00:00\nENDTIME=23:59:59\nCONEXIONES=1\n"
        "TYPESOURCE_1=1\nROLINTERNO_1=G\nIPSOURCE_1=127.0.0.1\nPORTSOURCE_1=" +
            std::to_string(local) +
            "\nIP_KOR_1=127.0.0.1\nIP_KOR_2=127.0.0.1\nIP_KOR_3=127.0.0.1\nPORTTARGET_1=" +
            std::to_string(host) + "\nTIMEOUT=5\nTRECONEXION=1\nTIME_QUEUE=5\n");
  }

  // The agent opens its listener only once it has reached the host; nothing
  // at this log level says so, and a probing connection would be a client
  // session of its own, so the system's table of listeners is read.
  static bool esperar_escucha(uint16_t puerto) {
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(kPlazo);
    while (escuchas(puerto).empty()) {
      if (std::chrono::steady_clock::now() >= limite) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  std::string log_agente() const { return prueba::leer_archivo(root_ / "log/KORDLV.log"); }

  // The end of the agent's log, for a failure's message.
  std::string cola_log() const {
    const std::vector<std::string> l = prueba::lineas(log_agente());
    std::string cola = "\n--- end of the agent's log ---\n";
    for (size_t i = l.size() > 60 ? l.size() - 60 : 0; i < l.size(); ++i) cola += l[i] + "\n";
    return cola;
  }

  prueba::DirectorioTemporal root_;
  prueba::VariableEntorno sin_proceso_{"PROCESS_ID", std::nullopt};  // the log is KORDLV.log
};

TEST_F(FixQuickfixTest, OrdersAndReportsCrossTheAgentUnchangedAndBothSessionsKeepTheirSequence) {
  const uint16_t puerto_host = prueba::HostPrueba::puerto_libre();
  auto mercado = prueba::ExtremoFix::mercado(puerto_host, root_ / "quickfix");
  ASSERT_THAT(escuchas(puerto_host), ElementsAre(htonl(INADDR_LOOPBACK)))
      << "the host must listen on loopback only";

  const uint16_t puerto_agente = prueba::HostPrueba::puerto_libre();
  configurar(puerto_agente, puerto_host);
  prueba::ProcesoHijo agente(root_ / "bin/kordlv", {root_ / "bin/kordlv", "KORDLV", "-d"}, root_ / "bin");
  ASSERT_TRUE(esperar_escucha(puerto_agente)) << "the agent never listened" << cola_log();
  ASSERT_THAT(escuchas(puerto_agente), ElementsAre(htonl(INADDR_LOOPBACK)));

  auto cliente = prueba::ExtremoFix::cliente(puerto_agente, root_ / "quickfix");
  const auto conectado = [](const prueba::CuentaFix& c) { return c.logon; };
  ASSERT_TRUE(cliente->esperar(kPlazo, conectado)) << "no logon at the client" << cola_log();
  ASSERT_TRUE(mercado->esperar(kPlazo, conectado)) << "no logon at the host" << cola_log();

  std::vector<std::pair<std::string, std::string>> ordenes;
  for (int i = 1; i <= kOrdenes; ++i) {
    ordenes.emplace_back(id_orden(i), texto_orden(i));
    ASSERT_TRUE(cliente->enviar_orden(ordenes.back().first, ordenes.back().second))
        << "order " << i << " found the session gone" << cola_log();
  }
  ASSERT_TRUE(
      cliente->esperar(kPlazo, [](const prueba::CuentaFix& c) { return c.aplicacion.size() >= kOrdenes; }))
      << "reports received: " << cliente->cuenta().aplicacion.size()
      << ", orders at the host: " << mercado->cuenta().aplicacion.size() << cola_log();

  cliente->logout();
  const auto desconectado = [](const prueba::CuentaFix& c) { return c.logout; };
  EXPECT_TRUE(cliente->esperar(kPlazo, desconectado)) << "no logout at the client" << cola_log();
  EXPECT_TRUE(mercado->esperar(kPlazo, desconectado)) << "no logout at the host" << cola_log();

  const prueba::CuentaFix c = cliente->cuenta();
  const prueba::CuentaFix m = mercado->cuenta();
  // Every order reached the host, and every report the client, whole and in
  // order: QuickFIX checks each message's BodyLength and CheckSum.
  EXPECT_EQ("", diferencia(m.aplicacion, ordenes)) << "orders at the host";
  EXPECT_EQ("", diferencia(c.aplicacion, ordenes)) << "reports at the client";
  EXPECT_THAT(c.otros, IsEmpty());
  EXPECT_THAT(m.otros, IsEmpty());
  // Nothing was lost, doubled or disordered on the way: neither engine had a
  // gap to fill or a message to refuse.
  for (const auto* cuenta : {&c, &m}) {
    SCOPED_TRACE(cuenta == &c ? "client" : "host");
    for (const char* tipo : {"2", "3", "4"}) {  // ResendRequest, Reject, SequenceReset
      EXPECT_EQ(0, veces(cuenta->admin_recibidos, tipo)) << "MsgType " << tipo;
    }
    EXPECT_EQ(1, veces(cuenta->admin_recibidos, "A"));  // Logon
    EXPECT_EQ(1, veces(cuenta->admin_recibidos, "5"));  // Logout
    EXPECT_EQ(cuenta->enviados + 1, cuenta->siguiente_emisor);
    EXPECT_EQ(cuenta->recibidos + 1, cuenta->siguiente_destino);
  }
  EXPECT_EQ(c.enviados, m.recibidos);
  EXPECT_EQ(m.enviados, c.recibidos);
  EXPECT_GE(c.enviados, kOrdenes + 2);  // with its Logon and Logout

  cliente->detener();
  const prueba::ResultadoProceso r = agente.detener(kPlazo);
  EXPECT_TRUE(r.terminado) << "the agent did not end in time" << cola_log();
  EXPECT_EQ(0, r.estado) << r.error << cola_log();
  mercado->detener();

  // The agent carried the session: each message read as one unit and written
  // in one piece by the session's own tasks, both ways.
  const std::string log = log_agente();
  const struct {
    const char* tarea;
    const char* linea;
    int mensajes;
  } kPasos[] = {
      {"LocalReaderFix", "encolando (", c.enviados},
      {"WriterHostFix", "envio OK (RC=", c.enviados},
      {"ReaderHostFix", "recibiendo mensajes de host=>OK", m.enviados},
      {"LocalWriterFix", "envio OK", m.enviados},
  };
  for (const auto& p : kPasos) {
    SCOPED_TRACE(p.tarea);
    EXPECT_EQ(p.mensajes, lineas_con(log, p.tarea, p.linea));
  }
}

}  // namespace
