// Tests of the control task's tick during the shutdown, as systemd hears it:
// the process runs as a service (GestorServicio::despachar) with a
// NOTIFY_SOCKET and a watchdog of the test's own, and no tick runs, as none
// does while the shutdown joins the agent's tasks.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/agente_prueba.h"
#include "common/avisos_prueba.h"
#include "common/prueba.h"
#include "platform/servicio.h"
#include "service/LatidoControl.h"

namespace {

using Reloj = std::chrono::steady_clock;


class Cuerpo : public plataforma::CuerpoServicio {
 public:
  explicit Cuerpo(std::function<void()> trabajo) : trabajo_(std::move(trabajo)) {}
  int correr() override {
    trabajo_();
    return 0;
  }
  void controlar(int) override {}

 private:
  std::function<void()> trabajo_;
};

// From vigilar_parada() on, a thread of the tick's own pings the watchdog
// every half period while nothing else runs the tick; terminar_parada()
// ends it, before the service's end is told.
TEST(LatidoControl, TheShutdownKeepsTheWatchdogFedUntilItEnds) {
  const auto kMedio = std::chrono::milliseconds(100);
  const int kPings = 6;
  prueba::DirectorioTemporal carpeta;
  prueba::SocketAvisos avisos(carpeta / "notify");
  prueba::VariableEntorno aviso("NOTIFY_SOCKET", carpeta / "notify");
  prueba::VariableEntorno usec("WATCHDOG_USEC", std::string("200000"));
  prueba::VariableEntorno pid("WATCHDOG_PID", std::nullopt);
  plataforma::GestorServicio gestor;
  Cuerpo cuerpo([&] {
    LatidoControl latido(gestor);
    latido.empezar();
    latido.vigilar_parada();
    const Reloj::time_point inicio = Reloj::now();
    for (int i = 0; i < kPings; ++i) {
      ASSERT_EQ("WATCHDOG=1", avisos.recibir_ms(10000 * prueba::kLentitud)) << "ping " << i;
    }
    const auto transcurrido = Reloj::now() - inicio;
    EXPECT_GE(transcurrido, kPings * kMedio / 3);
    EXPECT_LE(transcurrido, 3 * kPings * kMedio * prueba::kLentitud);
    latido.terminar_parada();
  });
  ASSERT_EQ(0, gestor.despachar(cuerpo));
  // The pings sent before the end, then the end.
  std::string siguiente;
  while ((siguiente = avisos.recibir_ms(10000)) == "WATCHDOG=1") {
  }
  EXPECT_EQ("STOPPING=1", siguiente);
}

}  // namespace
