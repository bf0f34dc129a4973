// sesiones_prueba.h -- the fixtures of the end-to-end tests of a
// connection's host writers: the test market host on loopback, the
// connection's listener and start-up writer run as the control task runs
// them, local clients; and a host that never completes a connection.
#ifndef KOR_TESTS_COMMON_SESIONES_PRUEBA_H
#define KOR_TESTS_COMMON_SESIONES_PRUEBA_H

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "common/control_prueba.h"
#include "common/directorio_trabajo.h"
#include "common/estado_prueba.h"
#include "common/host_prueba.h"

namespace prueba {

// Standard connections 1 to 5, each with a local port of its own.
class ConexionesPrueba : public ::testing::Test {
 protected:
  ConexionesPrueba() : trabajo_(prueba_.raiz()) {
    configurar_agente(prueba_);
    for (int n = 1; n <= 5; ++n) puertos_locales_[n] = HostPrueba::puerto_libre();
  }

  // The control task again, with other waits or another clock.
  void usar_tiempos(const TiemposHost& tiempos) {
    control_.reset();
    prueba_.estado().stop = false;
    control_.reset(new ControlPrueba(prueba_, tiempos));
  }

  // Connection `n` against `host` (on 127.0.0.1 unless the test says).
  void conectar(int n, const HostPrueba& host, short es_mcas = 0) {
    configurar_conexion(prueba_, n, host.puerto(), puertos_locales_[n]);
    control_->arrancar(n, es_mcas);
    ASSERT_TRUE(control_->esperar_escucha(n)) << "the listener of connection " << n << " did not open";
  }

  // The client sends its first record; the index of its session's host
  // connection (the k-th to present), or -1.
  static int presentar(const HostPrueba& host, Cliente& cliente, const std::string& primero, int k) {
    return cliente.enviar(primero) ? sesion(host, k) : -1;
  }

  // The index, among the host's connections, of the k-th that presented a
  // client (the start-up writers' test connections present nothing).
  static int sesion(const HostPrueba& host, int k, int segundos = 10) {
    const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(segundos);
    for (;;) {
      int vistas = 0;
      for (int i = 0; i < host.conexiones(); ++i) {
        if (!host.presentacion(i).empty() && vistas++ == k) return i;
      }
      if (std::chrono::steady_clock::now() > fin) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  EstadoPrueba prueba_{200};
  DirectorioTrabajo trabajo_;
  std::map<int, int> puertos_locales_;
  std::unique_ptr<ControlPrueba> control_{new ControlPrueba(prueba_)};
};

// Fix-kind connection 1, its sessions counted while they stand.
class ConexionFixPrueba : public ::testing::Test {
 protected:
  ConexionFixPrueba() : trabajo_(prueba_.raiz()) {
    configurar_agente(prueba_);
    puerto_local_ = HostPrueba::puerto_libre();
    prueba_.estado().set_contador_sesiones([this](bool alta) { sesiones_ += alta ? 1 : -1; });
  }
  ~ConexionFixPrueba() override {
    control_.reset();
    prueba_.estado().set_contador_sesiones(nullptr);
  }

  void usar_tiempos(const TiemposHost& tiempos) {
    control_.reset();
    prueba_.estado().stop = false;
    control_.reset(new ControlPrueba(prueba_, tiempos));
  }

  void conectar(const HostPrueba& host) {
    configurar_conexion(prueba_, 1, host.puerto(), puerto_local_);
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

  EstadoPrueba prueba_{300};
  DirectorioTrabajo trabajo_;
  int puerto_local_ = 0;
  std::atomic<int> sesiones_{0};
  std::unique_ptr<ControlPrueba> control_{new ControlPrueba(prueba_)};
};

// A listener whose accept queue is full: the kernel drops further SYNs, so a
// connection to it neither completes nor fails.
class HostMudo {
 public:
  explicit HostMudo(int puerto = 0) {
    escucha_ = socket(AF_INET, SOCK_STREAM, 0);
    const int si = 1;
    setsockopt(escucha_, SOL_SOCKET, SO_REUSEADDR, &si, sizeof si);
    sockaddr_in dir = {};
    dir.sin_family = AF_INET;
    dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    dir.sin_port = htons(static_cast<uint16_t>(puerto));
    socklen_t largo = sizeof dir;
    if (bind(escucha_, reinterpret_cast<sockaddr*>(&dir), largo) != 0 || listen(escucha_, 0) != 0 ||
        getsockname(escucha_, reinterpret_cast<sockaddr*>(&dir), &largo) != 0) {
      throw std::runtime_error("listen");
    }
    puerto_ = ntohs(dir.sin_port);
    for (int& c : llenos_) {
      c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(c, reinterpret_cast<sockaddr*>(&dir), sizeof dir);
    }
  }
  ~HostMudo() {
    for (int c : llenos_) close(c);
    close(escucha_);
  }
  HostMudo(const HostMudo&) = delete;
  HostMudo& operator=(const HostMudo&) = delete;
  int puerto() const { return puerto_; }

 private:
  int escucha_ = -1;
  int llenos_[3] = {-1, -1, -1};
  int puerto_ = 0;
};

}  // namespace prueba

#endif  // KOR_TESTS_COMMON_SESIONES_PRUEBA_H
