// Tests of what a listener admits: the client addresses CLIENTES_PERMITIDOS
// allows, and on a Fix-kind connection at most MAX_CLIENTES_FIX clients at
// once. A client refused is closed at once, before any byte of it is read or
// any task made for it, and the refusals are logged at most once a second.
// Real sockets on loopback (127.0.0.2 is a second client address there), the
// test market host, and a reactor thread playing the control task.
#include "accept/AceptadorLocal.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/control_prueba.h"
#include "common/directorio_trabajo.h"
#include "common/estado_prueba.h"
#include "common/fix_prueba.h"
#include "common/host_prueba.h"
#include "local/bloques_prueba.h"

namespace {

using prueba::Cliente;
using prueba::HostPrueba;
using ::testing::HasSubstr;
using ::testing::Not;

using Reloj = std::chrono::steady_clock;

// How many times `texto` appears in `log`.
int veces(const std::string& log, const std::string& texto) {
  int n = 0;
  for (size_t i = log.find(texto); i != std::string::npos; i = log.find(texto, i + 1)) ++n;
  return n;
}

class Admision : public ::testing::Test {
 protected:
  Admision() : trabajo_(prueba_.raiz()) {
    prueba::configurar_agente(prueba_);
    puerto_local_ = HostPrueba::puerto_libre();
  }

  void conectar(const HostPrueba& host, bool fix) {
    prueba::configurar_conexion(prueba_, 1, host.puerto(), puerto_local_);
    control_->arrancar(1, 0, fix);
    ASSERT_TRUE(control_->esperar_escucha(1)) << "the listener did not open";
  }

  // The host connections on which bytes have arrived, once there are `n`;
  // empty after `segundos`.
  static std::vector<int> con_datos(const HostPrueba& host, size_t n, int segundos = 10) {
    const auto fin = Reloj::now() + std::chrono::seconds(segundos);
    for (;;) {
      std::vector<int> indices;
      for (int i = 0; i < host.conexiones(); ++i) {
        if (!host.recibido(i).empty()) indices.push_back(i);
      }
      if (indices.size() >= n) return indices;
      if (Reloj::now() > fin) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // `n` clients from `origen` each send `primero` and are closed at once;
  // the log holds `linea` at least once and at most once a second.
  void rechazados(const char* origen, int n, const std::string& primero, const std::string& linea) {
    const auto inicio = Reloj::now();
    for (int i = 0; i < n; ++i) {
      SCOPED_TRACE(i);
      Cliente cliente(puerto_local_, origen);
      ASSERT_TRUE(cliente.conectado());
      cliente.enviar(primero);
      EXPECT_TRUE(cliente.esperar_cierre()) << "a client that must be refused was kept";
    }
    const double segundos = std::chrono::duration<double>(Reloj::now() - inicio).count();
    const int lineas = veces(prueba_.log(), linea);
    EXPECT_GE(lineas, 1);
    EXPECT_LE(lineas, 1 + static_cast<int>(segundos)) << "refusals logged more than once a second";
  }

  prueba::EstadoPrueba prueba_{200};
  prueba::DirectorioTrabajo trabajo_;
  int puerto_local_ = 0;
  std::unique_ptr<prueba::ControlPrueba> control_{new prueba::ControlPrueba(prueba_)};
};

// A client whose address is not on the list is closed at once, whatever it
// sends first: no task is made for it and nothing of it reaches the host.
// Its refusals are one line a second at most; a client on the list is
// served as always.
TEST_F(Admision, AClientNotOnTheListIsClosedBeforeAnyOfItIsRead) {
  prueba_.fijar("CLIENTES_PERMITIDOS", "127.0.0.1, 10.1.2.0/24");
  HostPrueba host;
  host.set_eco(true);
  conectar(host, false);
  const std::string primero = prueba::registro(200, 'A', "KOR9");

  rechazados("127.0.0.2", 3, primero, "==>Client_Accept::cliente no permitido 127.0.0.2\n");
  const std::string log = prueba_.log();
  EXPECT_THAT(log, Not(HasSubstr("make_svc_handler()=>instanciando WriterHost")));
  EXPECT_EQ(0, control_->escucha(1).conectados());
  EXPECT_EQ(0u, control_->escucha(1).sesiones());

  Cliente propio(puerto_local_);
  ASSERT_TRUE(propio.conectado());
  ASSERT_TRUE(propio.enviar(primero));
  const std::vector<int> sesiones = con_datos(host, 1);
  ASSERT_EQ(1u, sesiones.size()) << "the client on the list was not served";
  EXPECT_FALSE(host.presentacion(sesiones[0]).empty());
  ASSERT_TRUE(host.esperar_unidades(sesiones[0], 1));
  EXPECT_EQ(primero, host.unidades(sesiones[0])[0]);
}

// A list that cannot be read starts no listener (the agent then does not
// start), and the line names the entry.
TEST_F(Admision, AMalformedListStartsNoListener) {
  for (const char* lista : {"127.0.0.1,10.0.0.300", "127.0.0.1;10.0.0.1", "localhost"}) {
    SCOPED_TRACE(lista);
    prueba_.fijar("CLIENTES_PERMITIDOS", lista);
    Client_Accept escucha(1, kRolGateway, ACE_Reactor::instance(), 0, prueba_.estado());
    EXPECT_EQ(-1, escucha.iniciar());
  }
  const std::string log = prueba_.log();
  EXPECT_THAT(
      log, HasSubstr(
               "==>Client_Accept::iniciar()=>ERROR CLIENTES_PERMITIDOS mal formado, entrada [10.0.0.300]\n"));
  EXPECT_THAT(log, HasSubstr("entrada [127.0.0.1;10.0.0.1]\n"));
  EXPECT_THAT(log, HasSubstr("entrada [localhost]\n"));
}

// A Fix-kind connection serves at most MAX_CLIENTES_FIX clients at once:
// those over it are closed at once and their refusals counted in one line a
// second; once a served client has gone, the next one is served.
TEST_F(Admision, AFixConnectionServesAtMostItsCapAtOnce) {
  prueba_.fijar("MAX_CLIENTES_FIX", "2");
  HostPrueba host;
  conectar(host, true);
  Cliente uno(puerto_local_);
  Cliente dos(puerto_local_);
  ASSERT_TRUE(uno.enviar(prueba::orden_fix(1)));
  ASSERT_TRUE(dos.enviar(prueba::orden_fix(1)));
  ASSERT_EQ(2u, con_datos(host, 2).size());

  rechazados("127.0.0.1", 3, prueba::orden_fix(1), "==>Client_AcceptFix::clientes rechazados por limite (");
  const std::string log = prueba_.log();
  EXPECT_THAT(log, HasSubstr("==>Client_AcceptFix::clientes rechazados por limite (1) MAX_CLIENTES_FIX=2\n"));
  EXPECT_EQ(2u, control_->escucha(1).sesiones());
  EXPECT_EQ(2u, con_datos(host, 2).size()) << "a refused client reached the host";

  uno.cerrar();
  const auto fin = Reloj::now() + std::chrono::seconds(10);
  for (control_->escucha(1).recoger(); control_->escucha(1).sesiones() > 1; control_->escucha(1).recoger()) {
    ASSERT_LT(Reloj::now(), fin) << "the first client's session was not reaped";
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  Cliente tres(puerto_local_);
  ASSERT_TRUE(tres.enviar(prueba::orden_fix(7)));
  const std::vector<int> sesiones = con_datos(host, 3);
  ASSERT_EQ(3u, sesiones.size()) << "the next client was not served";
  EXPECT_TRUE(host.esperar_recibido(sesiones[2], prueba::orden_fix(7).size()));
}

}  // namespace
