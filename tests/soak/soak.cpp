// soak.cpp -- the real agent kept at work for a long while, for `make soak`:
// figures of its resident memory, descriptors, threads and processor time,
// printed as it goes. It is no timed test: it fails only when a figure grows
// clearly beyond noise, when threads are left behind once the clients have
// left, or when a record is lost, repeated or reordered.
//
//   Load: 5 standard connections to the simulator korhost, each serving
//     KOR_SOAK_CLIENTES (10) clients one after another (a connection serves
//     one client at a time), so 50 clients in all over KOR_SOAK_SEGUNDOS
//     (600 by default), each sending numbered records at a steady rate,
//     which korhost echoes.
//     Memory and descriptors of the first minute against the last.
//   Rest: 100 connections, one idle client session on each: resident memory
//     (goal: under 200 MB) and processor time over KOR_SOAK_REPOSO seconds
//     (30 by default; goal: none).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/agente_prueba.h"
#include "common/cliente_numerado.h"
#include "common/host_prueba.h"
#include "common/proc_prueba.h"
#include "common/proceso.h"

#ifndef KORDLV_EJECUTABLE
#error "the build must give the path of the kordlv program"
#endif
#ifndef KORHOST_EJECUTABLE
#error "the build must give the path of the korhost program"
#endif

namespace {

using prueba::ClienteNumerado;
using prueba::ConexionPrueba;
using Reloj = std::chrono::steady_clock;

const int kConexionesCarga = 5;
const int kRegistrosPorSegundo = 200;  // each client
const int kTick = 100;                 // ms between a client's sends
const int kVentana = 1000;             // records a client keeps in flight
const int kSesionesReposo = 100;
const int kMuestreo = 5;  // seconds between samples

int entorno(const char* nombre, int defecto) {
  const char* v = std::getenv(nombre);
  return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : defecto;
}

// The simulator on a free port, echoing every record, with a heartbeat
// every 30 s as a host would send.
class Korhost {
 public:
  explicit Korhost(const std::string& directorio) : puerto_(prueba::HostPrueba::puerto_libre()) {
    hijo_.reset(new prueba::ProcesoHijo(
        KORHOST_EJECUTABLE, {"korhost", "-p", std::to_string(puerto_), "-q", "-e", "-h", "30"}, directorio));
    listo_ = hijo_->esperar_salida("korhost: ready", 30);
  }
  ~Korhost() { hijo_->detener(); }
  bool listo() const { return listo_; }
  int puerto() const { return puerto_; }
  std::string error() const { return hijo_->error(); }

 private:
  int puerto_;
  std::unique_ptr<prueba::ProcesoHijo> hijo_;
  bool listo_ = false;
};

// Waits until the agent has at most `hilos` threads; the last count seen.
int esperar_hilos(pid_t pid, int hilos, int segundos) {
  const auto fin = Reloj::now() + std::chrono::seconds(segundos);
  for (;;) {
    const int n = prueba::hilos(pid);
    if (n <= hilos || Reloj::now() > fin) return n;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

struct Muestra {
  double segundo;  // since the load began
  long rss_kb;
  int descriptores;
  int hilos;
};

// Samples the agent every kMuestreo seconds on a thread of its own, and
// prints each sample.
class Muestreador {
 public:
  explicit Muestreador(pid_t pid) : pid_(pid), inicio_(Reloj::now()), hilo_([this] { correr(); }) {}
  ~Muestreador() { parar(); }
  void parar() {
    {
      std::lock_guard<std::mutex> l(mtx_);
      fin_ = true;
    }
    cambio_.notify_all();
    if (hilo_.joinable()) hilo_.join();
  }
  std::vector<Muestra> muestras() const {
    std::lock_guard<std::mutex> l(mtx_);
    return muestras_;
  }

 private:
  void correr() {
    std::unique_lock<std::mutex> l(mtx_);
    while (!fin_) {
      const Muestra m = {std::chrono::duration<double>(Reloj::now() - inicio_).count(),
                         prueba::memoria_residente_kb(pid_), prueba::descriptores(pid_), prueba::hilos(pid_)};
      muestras_.push_back(m);
      std::printf("  t=%5.0f s  VmRSS=%6ld kB  fds=%3d  threads=%3d\n", m.segundo, m.rss_kb, m.descriptores,
                  m.hilos);
      std::fflush(stdout);
      cambio_.wait_for(l, std::chrono::seconds(kMuestreo), [this] { return fin_; });
    }
  }

  const pid_t pid_;
  const Reloj::time_point inicio_;
  mutable std::mutex mtx_;
  std::condition_variable cambio_;
  std::vector<Muestra> muestras_;  // guarded by mtx_
  bool fin_ = false;               // guarded by mtx_
  std::thread hilo_;
};

struct Tramo {
  double rss_medio = 0;
  long rss_max = 0;
  int fds_max = 0;
  int n = 0;
};

Tramo tramo(const std::vector<Muestra>& muestras, double desde, double hasta) {
  Tramo t;
  for (const Muestra& m : muestras) {
    if (m.segundo < desde || m.segundo > hasta) continue;
    t.rss_medio += static_cast<double>(m.rss_kb);
    t.rss_max = std::max(t.rss_max, m.rss_kb);
    t.fds_max = std::max(t.fds_max, m.descriptores);
    ++t.n;
  }
  if (t.n > 0) t.rss_medio /= t.n;
  return t;
}

class Soak : public ::testing::Test {
 protected:
  // The figures show as they come, also when the output is a file.
  static void SetUpTestSuite() { std::setvbuf(stdout, nullptr, _IOLBF, 0); }

  void arrancar(const std::vector<ConexionPrueba>& conexiones) {
    // Level 1 (start and stop) unless KOR_SOAK_DEBUG says otherwise: the soak
  // measures the agent, not its log.
    agente_.configurar(
        prueba::configuracion_prueba(conexiones, {{"DEBUG", std::to_string(entorno("KOR_SOAK_DEBUG", 1))}}));
    ASSERT_TRUE(agente_.arrancar());
  }

  // A failed soak (or any, with KOR_SOAK_LOG set) leaves the agent's log in
  // the working directory.
  void TearDown() override {
    if (HasFailure() || std::getenv("KOR_SOAK_LOG") != nullptr) {
      const std::string nombre = ::testing::UnitTest::GetInstance()->current_test_info()->name();
      prueba::escribir_archivo("kor_soak_" + nombre + ".log", agente_.log());
    }
  }

  prueba::AgentePrueba agente_{KORDLV_EJECUTABLE};
};

// One connection's clients, one after another, each for `segundos`; false
// at the first fault, with the reason in *falla.
bool servir_clientes(int puerto, pid_t pid, int clientes, int segundos, std::string* falla) {
  for (int k = 0; k < clientes; ++k) {
    if (!prueba::esperar_escuchas(pid, {puerto}, 60)) {
      *falla = "port " + std::to_string(puerto) + ": the listener did not open for client " + std::to_string(k);
      return false;
    }
    ClienteNumerado cliente(puerto);
    if (!cliente.conectado()) {
      *falla = "port " + std::to_string(puerto) + ": client " + std::to_string(k) + " not taken";
      return false;
    }
    const int por_tick = kRegistrosPorSegundo * kTick / 1000;
    const auto inicio = Reloj::now();
    auto siguiente = inicio;
    int enviados = 0;
    while (Reloj::now() - inicio < std::chrono::seconds(segundos)) {
      const int n = cliente.enviar(enviados + 1, por_tick, kVentana);
      enviados += n;
      if (n < por_tick) break;  // hung up
      siguiente += std::chrono::milliseconds(kTick);
      std::this_thread::sleep_until(siguiente);  // the pace, not a synchronisation
    }
    if (!cliente.esperar_recibidos(static_cast<size_t>(enviados), 60)) {
      *falla = "port " + std::to_string(puerto) + ", client " + std::to_string(k) + ": " +
               std::to_string(cliente.recibidos().size()) + " of " + std::to_string(enviados) + " records back";
      return false;
    }
    const ::testing::AssertionResult orden = prueba::seguidos(cliente.recibidos(), 1);
    if (!orden || cliente.recibidos().size() != static_cast<size_t>(enviados)) {
      *falla = "port " + std::to_string(puerto) + ", client " + std::to_string(k) + ": " + orden.message();
      return false;
    }
  }
  return true;
}

TEST_F(Soak, FiftyClientsOnFiveConnectionsKeepMemoryDescriptorsAndThreadsFlat) {
  const int duracion = entorno("KOR_SOAK_SEGUNDOS", 600);
  const int clientes = entorno("KOR_SOAK_CLIENTES", 10);  // on each connection
  Korhost korhost(agente_.raiz());
  ASSERT_TRUE(korhost.listo()) << korhost.error();
  const std::vector<int> puertos = prueba::puertos_de_escucha(kConexionesCarga);
  ASSERT_EQ(kConexionesCarga, static_cast<int>(puertos.size()));
  std::vector<ConexionPrueba> conexiones;
  for (int p : puertos) conexiones.push_back({0, korhost.puerto(), p});
  arrancar(conexiones);
  ASSERT_TRUE(prueba::esperar_escuchas(agente_.pid(), puertos, 60)) << agente_.error();
  const pid_t pid = agente_.pid();
  const int hilos_antes = prueba::hilos(pid);
  std::printf("load: %d connections x %d clients, %d records/s each, %d s in all\n", kConexionesCarga, clientes,
              kRegistrosPorSegundo, duracion);
  std::printf("before the clients: VmRSS=%ld kB fds=%d threads=%d\n", prueba::memoria_residente_kb(pid),
              prueba::descriptores(pid), hilos_antes);

  Muestreador muestreador(pid);
  std::vector<std::string> fallas(kConexionesCarga);
  std::vector<char> bien(kConexionesCarga, 0);
  {
    std::vector<std::thread> conexion;
    for (int i = 0; i < kConexionesCarga; ++i) {
      conexion.emplace_back([&, i] {
        bien[i] = servir_clientes(puertos[i], pid, clientes, std::max(1, duracion / clientes), &fallas[i]);
      });
    }
    for (std::thread& t : conexion) t.join();
  }
  muestreador.parar();
  for (int i = 0; i < kConexionesCarga; ++i) EXPECT_TRUE(bien[i]) << fallas[i];

  const std::vector<Muestra> muestras = muestreador.muestras();
  ASSERT_FALSE(muestras.empty());
  const double total = muestras.back().segundo;
  const double minuto = std::min(60.0, total / 10);
  const Tramo primero = tramo(muestras, 0, minuto);
  const Tramo ultimo = tramo(muestras, total - minuto, total);
  std::printf("first %.0f s: VmRSS mean %.0f kB, max %ld kB, fds max %d (%d samples)\n", minuto, primero.rss_medio,
              primero.rss_max, primero.fds_max, primero.n);
  std::printf("last  %.0f s: VmRSS mean %.0f kB, max %ld kB, fds max %d (%d samples)\n", minuto, ultimo.rss_medio,
              ultimo.rss_max, ultimo.fds_max, ultimo.n);
  // Beyond noise: half as much again plus 8 MB, or more than 8 descriptors.
  EXPECT_LT(ultimo.rss_medio, primero.rss_medio * 1.5 + 8 * 1024) << "resident memory grew";
  EXPECT_LE(ultimo.fds_max, primero.fds_max + 8) << "descriptors grew";

  // Every session's threads end once its client has gone.
  const int hilos_despues = esperar_hilos(pid, hilos_antes, 60);
  std::printf("after the clients: VmRSS=%ld kB fds=%d threads=%d (before: %d)\n", prueba::memoria_residente_kb(pid),
              prueba::descriptores(pid), hilos_despues, hilos_antes);
  EXPECT_LE(hilos_despues, hilos_antes) << "threads left behind";

  agente_.senalar(SIGTERM);
  EXPECT_EQ(0, agente_.esperar_fin(60));
}

TEST_F(Soak, HundredIdleSessionsHoldLittleMemoryAndNoProcessor) {
  const int reposo = entorno("KOR_SOAK_REPOSO", 30);
  Korhost korhost(agente_.raiz());
  ASSERT_TRUE(korhost.listo()) << korhost.error();
  const std::vector<int> puertos = prueba::puertos_de_escucha(kSesionesReposo);
  ASSERT_EQ(kSesionesReposo, static_cast<int>(puertos.size()));
  std::vector<ConexionPrueba> conexiones;
  for (int p : puertos) conexiones.push_back({0, korhost.puerto(), p});
  arrancar(conexiones);
  ASSERT_TRUE(prueba::esperar_escuchas(agente_.pid(), puertos, 120)) << agente_.error();
  const pid_t pid = agente_.pid();
  const int hilos_antes = prueba::hilos(pid);
  const long rss_antes = prueba::memoria_residente_kb(pid);
  std::printf("%d connections, no client: VmRSS=%ld kB fds=%d threads=%d\n", kSesionesReposo, rss_antes,
              prueba::descriptores(pid), hilos_antes);

  // Each client's session is up once its first record has come back. A
  // client hung up before that (its connection taken while its listener
  // was closing) comes again, as a user's application would.
  std::vector<std::unique_ptr<ClienteNumerado>> clientes(puertos.size());
  int otra_vez = 0;
  for (size_t i = 0; i < puertos.size(); ++i) {
    clientes[i].reset(new ClienteNumerado(puertos[i]));
    ASSERT_TRUE(clientes[i]->conectado());
    ASSERT_EQ(1, clientes[i]->enviar(1, 1));
  }
  for (size_t i = 0; i < puertos.size(); ++i) {
    for (int intento = 0; !clientes[i]->esperar_recibidos(1, 60); ++intento) {
      ASSERT_TRUE(clientes[i]->colgado() && intento < 3) << "port " << puertos[i] << ": no session";
      ++otra_vez;
      ASSERT_TRUE(prueba::esperar_escuchas(pid, {puertos[i]}, 60));
      clientes[i].reset(new ClienteNumerado(puertos[i]));
      ASSERT_TRUE(clientes[i]->conectado());
      ASSERT_EQ(1, clientes[i]->enviar(1, 1));
    }
    EXPECT_TRUE(prueba::seguidos(clientes[i]->recibidos(), 1));
  }
  if (otra_vez > 0) std::printf("clients that came again: %d\n", otra_vez);
  const long cpu_antes = prueba::tiempo_cpu_ms(pid);
  const auto inicio = Reloj::now();
  std::printf("%d idle sessions: VmRSS=%ld kB fds=%d threads=%d\n", kSesionesReposo,
              prueba::memoria_residente_kb(pid), prueba::descriptores(pid), prueba::hilos(pid));
  std::this_thread::sleep_for(std::chrono::seconds(reposo));  // the idle span measured, not a synchronisation
  const long cpu = prueba::tiempo_cpu_ms(pid) - cpu_antes;
  const double transcurrido = std::chrono::duration<double>(Reloj::now() - inicio).count();
  const long rss = prueba::memoria_residente_kb(pid);
  std::printf("idle %.1f s: processor time %ld ms (%.3f%% of one core); VmRSS=%ld kB (goal: under 200 MB)\n",
              transcurrido, cpu, 100.0 * static_cast<double>(cpu) / (transcurrido * 1000), rss);

  clientes.clear();
  const int hilos_despues = esperar_hilos(pid, hilos_antes, 120);
  std::printf("after the clients: VmRSS=%ld kB fds=%d threads=%d (before: %d)\n", prueba::memoria_residente_kb(pid),
              prueba::descriptores(pid), hilos_despues, hilos_antes);
  EXPECT_LE(hilos_despues, hilos_antes) << "threads left behind";
  agente_.senalar(SIGTERM);
  EXPECT_EQ(0, agente_.esperar_fin(120));
}

}  // namespace
