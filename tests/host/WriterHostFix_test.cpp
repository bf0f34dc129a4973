// Tests of Fix-kind connections end to end: local clients that speak FIX,
// the agent's Fix-kind listener and tasks, and the test market host, with a
// reactor thread playing the control task.
#include "host/WriterHostFix.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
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

namespace {

using prueba::Cliente;
using prueba::HostPrueba;
using ::testing::HasSubstr;
using ::testing::Not;

using prueba::mensaje_fix;

std::string orden(int n) { return prueba::orden_fix(n); }

class SesionesFix : public ::testing::Test {
 protected:
  SesionesFix() : trabajo_(prueba_.raiz()) {
    prueba::configurar_agente(prueba_);
    puerto_local_ = HostPrueba::puerto_libre();
    prueba_.estado().set_contador_sesiones([this](bool alta) { sesiones_ += alta ? 1 : -1; });
  }
  ~SesionesFix() override {
    control_.reset();
    prueba_.estado().set_contador_sesiones(nullptr);
  }

  void usar_tiempos(const TiemposHost& tiempos) {
    control_.reset();
    prueba_.estado().stop = false;
    control_.reset(new prueba::ControlPrueba(prueba_, tiempos));
  }

  void conectar(const HostPrueba& host) {
    prueba::configurar_conexion(prueba_, 1, host.puerto(), puerto_local_);
    control_->arrancar(1, 0, true);
    ASSERT_TRUE(control_->esperar_escucha(1));
  }

  // The indexes of the host connections that carry sessions, once there are
  // `n` of them (those on which bytes arrived: the start-up writer's test
  // connections carry none), in index order; empty after `segundos`.
  static std::vector<int> sesiones(HostPrueba& host, size_t n, int segundos = 10) {
    const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(segundos);
    for (;;) {
      std::vector<int> con_datos;
      for (int i = 0; i < host.conexiones(); ++i) {
        if (!host.recibido(i).empty()) con_datos.push_back(i);
      }
      if (con_datos.size() >= n) return con_datos;
      if (std::chrono::steady_clock::now() > fin) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  prueba::EstadoPrueba prueba_{300};
  prueba::DirectorioTrabajo trabajo_;
  int puerto_local_ = 0;
  std::atomic<int> sesiones_{0};
  std::unique_ptr<prueba::ControlPrueba> control_{new prueba::ControlPrueba(prueba_)};
};

// FIX messages cross both ways unchanged, for two clients served at once on
// one connection; no session number is read or written, each session is
// counted while it stands, and each is deleted once it has ended.
TEST_F(SesionesFix, MessagesCrossBothWaysUnchangedForClientsServedAtOnce) {
  // The start-up writer closes an idle listener at each look, and a client
  // not yet accepted by then is reset: looks far apart keep both clients'
  // connections, however slowly the reactor accepts them.
  TiemposHost tiempos = prueba::tiempos_host_prueba();
  tiempos.mirada_escucha_fix = ACE_Time_Value(2);
  usar_tiempos(tiempos);
  HostPrueba host;
  conectar(host);
  Cliente uno(puerto_local_);
  Cliente dos(puerto_local_);
  ASSERT_TRUE(uno.enviar(orden(1)));
  ASSERT_TRUE(dos.enviar(orden(1)));
  const std::vector<int> dos_sesiones = sesiones(host, 2);
  ASSERT_EQ(2u, dos_sesiones.size());
  const int s1 = dos_sesiones[0];
  const int s2 = dos_sesiones[1];
  std::string flujo;
  for (int n = 2; n <= 50; ++n) flujo += orden(n);
  ASSERT_TRUE(uno.enviar(flujo));
  const std::string todo = orden(1) + flujo;
  ASSERT_TRUE(host.esperar_recibido(s1, todo.size()) || host.esperar_recibido(s2, todo.size()));
  const int su = host.recibido(s1).size() == todo.size() ? s1 : s2;
  const int sd = su == s1 ? s2 : s1;
  EXPECT_EQ(todo, host.recibido(su));
  EXPECT_EQ(orden(1), host.recibido(sd));
  EXPECT_EQ(2, sesiones_.load());

  const std::string respuesta = mensaje_fix(
      "35=8\x01"
      "34=1\x01"
      "49=MKT\x01"
      "56=CLI\x01"
      "11=ORD1\x01"
      "39=2\x01");
  ASSERT_TRUE(host.enviar(su, respuesta + respuesta.substr(0, 7)));
  ASSERT_TRUE(host.enviar(su, respuesta.substr(7)));
  EXPECT_EQ(respuesta + respuesta, uno.leer(2 * respuesta.size()));
  ASSERT_TRUE(host.enviar(sd, respuesta));
  EXPECT_EQ(respuesta, dos.leer(respuesta.size()));

  uno.cerrar();
  dos.cerrar();
  ASSERT_TRUE(control_->esperar_sin_sesiones(1));
  EXPECT_EQ(0, sesiones_.load());
  EXPECT_FALSE(prueba::existe(prueba_.raiz() + "/DLV.id"));
  EXPECT_THAT(prueba_.log(), Not(HasSubstr("DLV.id")));
  EXPECT_THAT(prueba_.log(), HasSubstr("WriterHostFix"));
}

// A window, the times of day the test moves the clock through (open,
// closed, the next start) and the night's sleep it must log.
struct Noche {
  const char* nombre;
  const char* desde;
  const char* hasta;
  long abierta;
  long cerrada;
  const char* duerme;
  long reabre;
};

const Noche kNoches[] = {
    {"Daytime", "08:00:00", "20:00:00", 12 * 3600, 21 * 3600, "se duerme 39600", 8 * 3600},
    {"Overnight", "18:00:00", "06:00:00", 23 * 3600, 12 * 3600, "se duerme 21600", 18 * 3600},
};

void PrintTo(const Noche& n, std::ostream* os) { *os << n.nombre; }

class SesionesFixNoche : public SesionesFix, public ::testing::WithParamInterface<Noche> {};

// Outside the trading window a Fix-kind connection sleeps until the next
// start instead of ending the agent: its listener is closed until the
// window opens again, and then clients are served as before.
TEST_P(SesionesFixNoche, OutsideTheWindowTheConnectionSleepsAndResumes) {
  const Noche& n = GetParam();
  std::atomic<long> hora{n.abierta};
  TiemposHost tiempos = prueba::tiempos_host_prueba();
  tiempos.hora = [&hora] { return hora.load(); };
  usar_tiempos(tiempos);
  prueba_.fijar("STARTTIME", n.desde);
  prueba_.fijar("ENDTIME", n.hasta);
  HostPrueba host;
  conectar(host);
  hora = n.cerrada;
  EXPECT_TRUE(prueba_.esperar_log(std::string("WriterHostFix0::svc()=>") + n.duerme + " ..\n"));
  EXPECT_TRUE(control_->escucha(1).escucha_cerrada());
  EXPECT_TRUE(prueba_.estado().fuerahorario);
  EXPECT_FALSE(prueba_.estado().stop);
  EXPECT_EQ(0, prueba_.estado().codigo_salida());

  hora = n.reabre;
  ASSERT_TRUE(control_->esperar_escucha(1));
  EXPECT_FALSE(prueba_.estado().fuerahorario);
  Cliente cliente(puerto_local_);
  ASSERT_TRUE(cliente.enviar(orden(1)));
  const std::vector<int> una = sesiones(host, 1);
  ASSERT_EQ(1u, una.size());
  const int s = una[0];
  ASSERT_TRUE(host.esperar_recibido(s, orden(1).size()));
  EXPECT_EQ(orden(1), host.recibido(s));
}

INSTANTIATE_TEST_SUITE_P(Noches, SesionesFixNoche, ::testing::ValuesIn(kNoches),
                         [](const ::testing::TestParamInfo<Noche>& info) { return info.param.nombre; });

// A stop request ends the night's sleep at once.
TEST_F(SesionesFix, StopEndsTheNightAtOnce) {
  std::atomic<long> hora{21 * 3600};
  TiemposHost tiempos = prueba::tiempos_host_prueba();
  tiempos.hora = [&hora] { return hora.load(); };
  usar_tiempos(tiempos);
  prueba_.fijar("STARTTIME", "08:00:00");
  prueba_.fijar("ENDTIME", "20:00:00");
  prueba::configurar_conexion(prueba_, 1, HostPrueba::puerto_libre(), puerto_local_);
  control_->arrancar(1, 0, true);
  ASSERT_TRUE(prueba_.esperar_log("WriterHostFix0::svc()=>se duerme 39600 ..\n"));
  const auto inicio = std::chrono::steady_clock::now();
  control_->parar();
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(3));
  EXPECT_THAT(prueba_.log(), HasSubstr("WriterHostFix0::svc()=>salir del writerhost0 ..\n"));
}

}  // namespace
