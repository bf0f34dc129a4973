// Tests of the start-up writer of a Fix-kind connection end to end: the
// night outside the trading window, with the listener closed until the
// window opens again, and a stop request that ends it; with the test market
// host on loopback and a reactor thread playing the control task.
#include "host/VigiaHostFix.h"

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/control_prueba.h"
#include "common/fix_prueba.h"
#include "common/host_prueba.h"
#include "common/sesiones_prueba.h"

namespace {

using prueba::Cliente;
using prueba::HostPrueba;
using ::testing::HasSubstr;

std::string orden(int n) { return prueba::orden_fix(n); }

class SesionesFix : public prueba::ConexionFixPrueba {};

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
