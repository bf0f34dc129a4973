// Tests of the start-up writer of a standard connection end to end: the
// host tested at its configured addresses, the listener opened only while
// the host answers and reopened as sessions end, the trading window's close,
// and stop requests that come while it waits or connects; with the test
// market host on loopback and a reactor thread playing the control task.
#include "host/VigiaHost.h"

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/control_prueba.h"
#include "common/host_prueba.h"
#include "common/sesiones_prueba.h"
#include "local/bloques_prueba.h"

namespace {

using prueba::Cliente;
using prueba::HostMudo;
using prueba::HostPrueba;
using prueba::registro;
using ::testing::HasSubstr;
using ::testing::Not;

class Sesiones : public prueba::ConexionesPrueba {};

// A session's end wakes the start-up writer, which reopens the listener at
// once: here its looks are an hour apart, so the next client is served only
// if the end is announced.
TEST_F(Sesiones, ASessionsEndReopensTheListenerWithoutWaitingForALook) {
  TiemposHost tiempos = prueba::tiempos_host_prueba();
  tiempos.mirada_escucha = ACE_Time_Value(3600);
  usar_tiempos(tiempos);
  HostPrueba host;
  conectar(1, host);
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(control_->esperar_escucha(1)) << "client " << k;
    Cliente cliente(puertos_locales_[1]);
    const std::string r = registro(80, static_cast<char>('A' + k));
    const int s = presentar(host, cliente, r, k);
    ASSERT_GE(s, 0) << "client " << k;
    ASSERT_TRUE(host.esperar_unidades(s, 1));
    EXPECT_EQ(r, host.unidades(s)[0]);
  }
}

// A window and the times of day the test moves the clock through: the
// listener opens at `abierta`, is still open at `sigue` (the window has not
// closed) and the window closes at `cerrada`.
struct Ventana {
  const char* nombre;
  const char* desde;
  const char* hasta;
  long abierta;
  long sigue;
  long cerrada;
};

const Ventana kVentanas[] = {
    {"Daytime", "08:00:00", "20:00:00", 12 * 3600, 20 * 3600, 20 * 3600 + 1},
    {"OvernightFromTheEvening", "18:00:00", "06:00:00", 23 * 3600, 0, 6 * 3600 + 1},
    {"OvernightAfterMidnight", "18:00:00", "06:00:00", 3 * 3600, 6 * 3600, 6 * 3600 + 1},
};

void PrintTo(const Ventana& v, std::ostream* os) { *os << v.nombre; }

class SesionesVentana : public Sesiones, public ::testing::WithParamInterface<Ventana> {};

// Inside the window, overnight ones included, the listener opens; with no
// client, the window's close is noticed at the next look at the listener:
// the agent is asked to end with -1 (no exit from the thread).
TEST_P(SesionesVentana, TheWindowClosingWithNoClientAsksTheAgentToEnd) {
  const Ventana& v = GetParam();
  std::atomic<long> hora{v.abierta};
  std::atomic<int> lecturas{0};  // of the clock, by the writers
  TiemposHost tiempos = prueba::tiempos_host_prueba();
  tiempos.hora = [&hora, &lecturas] {
    ++lecturas;
    return hora.load();
  };
  usar_tiempos(tiempos);
  prueba_.fijar("STARTTIME", v.desde);
  prueba_.fijar("ENDTIME", v.hasta);
  HostPrueba host;
  conectar(1, host);
  hora = v.sigue;
  // A few looks at the clock at `sigue`: the window is still open.
  const int vistas = lecturas.load();
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (lecturas.load() < vistas + 3) {
    ASSERT_LT(std::chrono::steady_clock::now(), limite) << "the writer stopped looking at the clock";
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_FALSE(prueba_.estado().fuerahorario);
  EXPECT_FALSE(control_->escucha(1).escucha_cerrada());
  hora = v.cerrada;
  EXPECT_TRUE(prueba_.esperar_log("WriterHost::desconectar...fuera de horario. Se reinicia\n"));
  const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!prueba_.estado().stop && std::chrono::steady_clock::now() < fin) std::this_thread::yield();
  EXPECT_TRUE(prueba_.estado().stop);
  EXPECT_TRUE(prueba_.estado().fuerahorario);
  EXPECT_EQ(-1, prueba_.estado().codigo_salida());
  EXPECT_GE(control_->despertares(), 1);
}

INSTANTIATE_TEST_SUITE_P(Ventanas, SesionesVentana, ::testing::ValuesIn(kVentanas),
                         [](const ::testing::TestParamInfo<Ventana>& info) { return info.param.nombre; });

// A start-up writer waiting to reconnect, or connecting to a host that
// never completes the handshake, notices stop within a second.
TEST_F(Sesiones, ConnectingToAHostThatNeverAnswersEndsOnStop) {
  prueba_.fijar("TIMEOUT", "60");
  HostMudo mudo;
  prueba::configurar_conexion(prueba_, 1, mudo.puerto(), puertos_locales_[1]);
  control_->arrancar(1);
  ASSERT_TRUE(prueba_.esperar_log("WriterHost0:: Ip principal es IP_KOR_1"));
  const auto inicio = std::chrono::steady_clock::now();
  control_->parar();
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(3));
  EXPECT_THAT(prueba_.log(), Not(HasSubstr("WriterHost0::conectar()=>HANDLE=")));
}

TEST_F(Sesiones, AReconnectionWaitEndsOnStop) {
  prueba_.fijar("TRECONEXION", "60");
  prueba_.fijar("TIMEOUT", "60");
  prueba::configurar_conexion(prueba_, 1, HostPrueba::puerto_libre(), puertos_locales_[1]);
  control_->arrancar(1);
  EXPECT_TRUE(prueba_.esperar_log("::svc()=>esperando 60 segundos (KORDLV) para reconexion\n"));
  const auto inicio = std::chrono::steady_clock::now();
  control_->parar();
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(3));
}

}  // namespace
