// The real agent (the kordlv program in console mode, the test market host
// on loopback) held to what it admits and how it ends under exhaustion: out
// of descriptors it neither spins nor fills its disk and serves again once
// they are free; a client whose thread cannot start loses its session only;
// a malformed list of admitted clients fails the start with 2. Limits are
// lowered on the running agent with prlimit(2), by its pid.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/agente_prueba.h"
#include "common/cliente_numerado.h"
#include "common/host_prueba.h"
#include "common/proc_prueba.h"

#ifndef KORDLV_EJECUTABLE
#error "the build must give the path of the kordlv program"
#endif

namespace {

using prueba::kLentitud;

using prueba::ClienteNumerado;
using prueba::HostPrueba;
using ::testing::HasSubstr;

using Reloj = std::chrono::steady_clock;

// The lowest descriptor number `pid` does not use: with its soft limit on
// descriptors set to it, the agent can open none.
int primer_descriptor_libre(pid_t pid) {
  std::set<int> usados;
  const std::string carpeta = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* d = ::opendir(carpeta.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') usados.insert(std::stoi(e->d_name));
    }
    ::closedir(d);
  }
  int libre = 0;
  while (usados.count(libre) != 0) ++libre;
  return libre;
}

// VmSize of /proc/<pid>/status, in bytes; -1 when unreadable.
long long memoria_virtual(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string linea; std::getline(status, linea);) {
    if (linea.rfind("VmSize:", 0) == 0) return std::stoll(linea.substr(7)) * 1024;
  }
  return -1;
}

// Sets the soft limit `recurso` of `pid`, keeping its hard limit; the soft
// limit it had. -1 (and the test fails) when it cannot.
rlim_t fijar_limite(pid_t pid, __rlimit_resource recurso, rlim_t blando) {
  struct rlimit antes = {};
  if (::prlimit(pid, recurso, nullptr, &antes) != 0) {
    ADD_FAILURE() << "prlimit: " << errno;
    return 0;
  }
  struct rlimit nuevo = antes;
  nuevo.rlim_cur = blando;
  EXPECT_EQ(0, ::prlimit(pid, recurso, &nuevo, nullptr)) << errno;
  return antes.rlim_cur;
}

class Admision : public ::testing::Test {
 protected:
  Admision() { host_.set_eco(true); }

  // One standard connection against the echoing host; `ajustes` add keys.
  void arrancar(const std::map<std::string, std::string>& ajustes = {}) {
    agente_.configurar(prueba::configuracion_prueba({{0, host_.puerto(), local_}}, ajustes));
    ASSERT_TRUE(agente_.arrancar());
  }

  // Started, with its listener open: its pid.
  pid_t escuchando() {
    arrancar();
    EXPECT_TRUE(agente_.esperar_escucha(local_, 0, 30 * kLentitud)) << agente_.error();
    // The start-up writer closes its test connection just after it opens the
    // listener: until then the agent holds one descriptor more than it keeps.
    const auto fin = Reloj::now() + std::chrono::seconds(30 * kLentitud);
    while (prueba::conexiones_a(agente_.pid(), host_.puerto()) > 0 && Reloj::now() < fin)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(0, prueba::conexiones_a(agente_.pid(), host_.puerto())) << "the test connection stays open";
    return agente_.pid();
  }

  // A client that connects, sends `n` records and gets them back (the host
  // echoes them), trying again while the listener is not open yet.
  bool servido(int n) {
    const auto fin = Reloj::now() + std::chrono::seconds(30 * kLentitud);
    while (Reloj::now() < fin) {
      ClienteNumerado cliente(local_);
      if (cliente.conectado() && cliente.enviar(1, n) == n && cliente.esperar_recibidos(n, 10 * kLentitud))
        return prueba::seguidos(cliente.recibidos(), 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  HostPrueba host_;
  const int local_ = HostPrueba::puerto_libre();
  prueba::AgentePrueba agente_{KORDLV_EJECUTABLE};
};

// Out of descriptors, a pending client cannot be accepted and stays in the
// backlog, so its listener is readable again at once. The agent pauses that
// listener instead: over three seconds with twenty clients waiting, a few
// lines of log and little processor time (it used to write megabytes and
// spin a core); once descriptors are free again the waiting client is
// served.
TEST_F(Admision, OutOfDescriptorsTheListenerPausesAndServesAgainOnceTheyAreFree) {
  const pid_t pid = escuchando();
  ASSERT_FALSE(HasFailure());
  const rlim_t antes = fijar_limite(pid, RLIMIT_NOFILE, static_cast<rlim_t>(primer_descriptor_libre(pid)));

  std::vector<std::unique_ptr<ClienteNumerado>> esperando;
  for (int i = 0; i < 20; ++i) {
    esperando.emplace_back(new ClienteNumerado(local_));
    ASSERT_TRUE(esperando.back()->conectado());  // the system completes the connection into the backlog
  }
  // The agent has tried to take a client: it has said so (once), or made
  // the client's tasks, as it did before it learnt to pause.
  const auto intento = Reloj::now() + std::chrono::seconds(10 * kLentitud);
  while (agente_.log().find("::aceptar()=>ERROR sin descriptores (") == std::string::npos &&
         agente_.log().find("::nueva conexion()=> incrementa CA") == std::string::npos) {
    ASSERT_LT(Reloj::now(), intento) << "no client was tried";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const size_t log_antes = agente_.log().size();
  const long cpu_antes = prueba::tiempo_cpu_ms(pid);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const size_t crecido = agente_.log().size() - log_antes;
  const long cpu = prueba::tiempo_cpu_ms(pid) - cpu_antes;
  std::printf("out of descriptors for 3 s: %zu bytes of log, %ld ms of processor time\n", crecido, cpu);
  EXPECT_LT(crecido, 4096u) << "the log grows while the agent has no descriptor";
  EXPECT_LT(cpu, 300 * kLentitud) << "the agent spins while it has no descriptor";
  EXPECT_THAT(agente_.log(), HasSubstr("==>Client_Accept::aceptar()=>ERROR sin descriptores ("));

  // Descriptors free again: the first waiting client is served.
  fijar_limite(pid, RLIMIT_NOFILE, antes);
  ClienteNumerado& primero = *esperando.front();
  EXPECT_EQ(20, primero.enviar(1, 20));
  EXPECT_TRUE(primero.esperar_recibidos(20, 30 * kLentitud)) << "the waiting client was not served";
  EXPECT_TRUE(prueba::seguidos(primero.recibidos(), 1));
  esperando.clear();
  agente_.senalar(SIGINT);
  EXPECT_EQ(0, agente_.esperar_fin(30 * kLentitud)) << agente_.error();
}

// A client whose session cannot start its host writer's thread (no address
// space left for its stack) loses its session only: it is hung up, the agent
// goes on, and the next client is served. It used to stop the whole agent,
// with exit code 0.
TEST_F(Admision, AThreadThatCannotStartEndsItsSessionOnly) {
  const pid_t pid = escuchando();
  ASSERT_FALSE(HasFailure());
  // The session's first two threads (the local reader and the local writer)
  // find room for their stacks; the third, the host writer's, does not.
  struct rlimit pila = {};
  ASSERT_EQ(0, ::prlimit(pid, RLIMIT_STACK, nullptr, &pila));
  const long long por_hilo =
      pila.rlim_cur == RLIM_INFINITY ? 8LL << 20 : static_cast<long long>(pila.rlim_cur);
  const long long virtual_ahora = memoria_virtual(pid);
  ASSERT_GT(virtual_ahora, 0);
  const rlim_t antes =
      fijar_limite(pid, RLIMIT_AS, static_cast<rlim_t>(virtual_ahora + 2 * por_hilo + por_hilo / 2));

  const size_t desde = agente_.log().size();
  {
    ClienteNumerado cliente(local_);
    ASSERT_TRUE(cliente.conectado());
    cliente.enviar(1, 1);
    ASSERT_TRUE(agente_.esperar_log("==>ERROR: problemas iniciando New-host-writer\n", 30 * kLentitud, desde))
        << "no thread failed to start; the log ends with:\n"
        << agente_.log().substr(desde);
    EXPECT_TRUE(cliente.esperar_colgado(30 * kLentitud)) << "the client of the failed session is not hung up";
  }
  fijar_limite(pid, RLIMIT_AS, antes);
  EXPECT_TRUE(servido(20)) << "the next client was not served";
  ASSERT_TRUE(agente_.corriendo()) << "the agent ended: " << agente_.esperar_fin(0);
  agente_.senalar(SIGINT);
  EXPECT_EQ(0, agente_.esperar_fin(30 * kLentitud)) << agente_.error();
}

// A list of admitted clients that cannot be read fails the start: the
// entry is named at level 0 and the agent ends with 2, as for a listener
// that cannot start.
TEST_F(Admision, AMalformedListOfClientsFailsTheStartWithTwo) {
  arrancar({{"CLIENTES_PERMITIDOS", "127.0.0.1, 10.1.2.0/33"}});
  EXPECT_EQ(2, agente_.esperar_fin(30 * kLentitud)) << agente_.error();
  const std::string log = agente_.log();
  EXPECT_THAT(log, HasSubstr("==>Client_Accept::iniciar()=>ERROR CLIENTES_PERMITIDOS mal formado, entrada "
                             "[10.1.2.0/33]\n"));
  EXPECT_THAT(log, HasSubstr("==>ERROR: problemas iniciando escuchas\n"));
}

}  // namespace
