// control_prueba.h -- what the control task does for a test: a reactor
// thread that dispatches accept events, and for each connection its
// listener and its start-up host writer, started and stopped in order; and
// a local client application on loopback.
#ifndef KOR_TESTS_COMMON_CONTROL_PRUEBA_H
#define KOR_TESTS_COMMON_CONTROL_PRUEBA_H

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <thread>

#include <ace/INET_Addr.h>
#include <ace/Reactor.h>
#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>
#include <ace/Thread.h>

#include "common/estado_prueba.h"
#include "common/par_tcp.h"
#include "host/VigiaHost.h"
#include "host/VigiaHostFix.h"
#include "libnub-1.0/Com_TCP.h"
#include "accept/Client_Accept.h"
#include "accept/Client_AcceptFix.h"

namespace prueba {

// Waits shorter than the product's, so that a session starts at once.
inline TiemposHost tiempos_host_prueba() {
  TiemposHost t;
  t.espera_datos = ACE_Time_Value(0, 10000);
  t.mirada_escucha = ACE_Time_Value(0, 20000);
  t.pausa_escucha = ACE_Time_Value(0, 50000);
  t.pausa_cierre = ACE_Time_Value(0, 10000);
  t.pausa_presentacion = ACE_Time_Value(0, 10000);
  t.espera_id = ACE_Time_Value(0, 10000);
  t.mirada_escucha_fix = ACE_Time_Value(0, 20000);
  return t;
}

inline TiemposLocales tiempos_locales_prueba() {
  TiemposLocales t;
  t.espera_clave = ACE_Time_Value(0, 20000);
  t.espera_host = ACE_Time_Value(0, 10000);
  return t;
}

// The settings of connection `n` against a host on `puerto_host`, its
// clients on `puerto_local`; and the global ones every session test uses:
// the whole day is the trading window, every host address is loopback.
inline void configurar_conexion(EstadoPrueba& prueba, int n, int puerto_host, int puerto_local) {
  const std::string sufijo = std::to_string(n);
  prueba.fijar(("PORTTARGET_" + sufijo).c_str(), std::to_string(puerto_host).c_str());
  prueba.fijar(("PORTSOURCE_" + sufijo).c_str(), std::to_string(puerto_local).c_str());
}

inline void configurar_agente(EstadoPrueba& prueba) {
  const char* const kAjustes[][2] = {
      {"IP_KOR_1", "127.0.0.1"},
      {"IP_KOR_2", "127.0.0.1"},
      {"IP_KOR_3", "127.0.0.1"},
      {"IPSOURCE_1", "127.0.0.1"},
      {"STARTTIME", "00:00:00"},
      {"ENDTIME", "23:59:59"},
      {"TEST", "1"},
      {"TIMEOUT", "5"},
      {"TRECONEXION", "1"},
      {"TIME_QUEUE", "5"},
      {"TMAX", "50"},
      {"MMAX", "50000"},
      {"ROL", "NGMC"},
      {"HOST_QUEUE_BUFFER_HIGH", "40960000"},
      {"HOST_QUEUE_BUFFER_LOW", "40480000"},
      {"TCP_NODELAY", "1"},
      {"TCP_KEEPALIVE", "1"},
      {"TCP_KEEPIDLE", "1"},
      {"TCP_KEEPINTVL", "1"},
      {"TCP_KEEPCNT", "5"},
      {"TCP_SNDBUF", "655350"},
      {"TCP_RCVBUF", "655350"},
  };
  for (const auto& a : kAjustes) prueba.fijar(a[0], a[1]);
  prueba.estado().set_verinfo("kordlv 1.0.0.0 prueba");
}

class ControlPrueba {
 public:
  ControlPrueba(EstadoPrueba& prueba, const TiemposHost& tiempos_host = tiempos_host_prueba(),
                const TiemposLocales& tiempos_locales = tiempos_locales_prueba())
      : prueba_(prueba), tiempos_host_(tiempos_host), tiempos_locales_(tiempos_locales) {
    hilo_ = std::thread([this] { eventos(); });
    while (!corriendo_.load()) std::this_thread::yield();
    prueba_.estado().set_despertar([this] {
      ++despertares_;
      reactor_.notify();
    });
  }
  ~ControlPrueba() { parar(); }
  ControlPrueba(const ControlPrueba&) = delete;
  ControlPrueba& operator=(const ControlPrueba&) = delete;

  // Creates and starts connection `n`: its listener, then its start-up
  // writer, as the control task does. `es_mcas` as ROL_n "MCAS" gives it;
  // `fix` makes it a Fix-kind connection.
  void arrancar(int n, short es_mcas = 0, bool fix = false) {
    Conexion& c = conexiones_[n];
    NUB::Com_TCP* const com = new NUB::Com_TCP(NUB::Com::CLIENTE);
    if (fix) {
      c.escucha.reset(new Client_AcceptFix(n, kRolGateway, &reactor_, es_mcas, prueba_.estado(),
                                           tiempos_host_, tiempos_locales_));
      c.inicio.reset(new VigiaHostFix(com, n, prueba_.estado(), tiempos_host_));
    } else {
      c.escucha.reset(new Client_Accept(n, kRolGateway, &reactor_, es_mcas, prueba_.estado(), tiempos_host_,
                                        tiempos_locales_));
      c.inicio.reset(new VigiaHost(com, n, prueba_.estado(), tiempos_host_));
    }
    c.escucha->iniciar();
    c.inicio->set_acceptor_1(c.escucha.get());
    c.inicio->iniciar();
  }

  // The shutdown: stop, the start-up writers, the listeners, every
  // session, then the reactor thread.
  void parar() {
    if (parado_) return;
    parado_ = true;
    prueba_.estado().stop = true;
    for (auto& par : conexiones_) {
      if (par.second.inicio) par.second.inicio->detener();
    }
    for (auto& par : conexiones_) {
      if (par.second.escucha) par.second.escucha->close();
    }
    for (auto& par : conexiones_) {
      if (par.second.escucha) par.second.escucha->terminar_sesiones();
    }
    conexiones_.clear();
    prueba_.estado().set_despertar(nullptr);
    fin_ = true;
    reactor_.notify();
    hilo_.join();
  }

  // Waits until the listener of connection `n` is open; false after
  // `segundos`. The port is then that of PORTSOURCE_n.
  bool esperar_escucha(int n, int segundos = 10) {
    const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(segundos);
    while (escucha(n).escucha_cerrada() || escucha(n).puerto_escucha() == 0) {
      if (std::chrono::steady_clock::now() > fin) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // Waits until connection `n` has no session left (all reaped).
  bool esperar_sin_sesiones(int n, int segundos = 10) {
    const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(segundos);
    for (;;) {
      escucha(n).recoger();
      if (escucha(n).sesiones() == 0 && escucha(n).conectados() == 0) return true;
      if (std::chrono::steady_clock::now() > fin) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  AceptadorLocal& escucha(int n) { return *conexiones_.at(n).escucha; }
  VigiaHost& inicio(int n) { return *conexiones_.at(n).inicio; }
  int despertares() const { return despertares_.load(); }

 private:
  struct Conexion {
    std::unique_ptr<AceptadorLocal> escucha;
    std::unique_ptr<VigiaHost> inicio;
  };

  void eventos() {
    reactor_.owner(ACE_Thread::self());
    corriendo_ = true;
    while (!fin_.load()) reactor_.handle_events();
  }

  EstadoPrueba& prueba_;
  TiemposHost tiempos_host_;
  TiemposLocales tiempos_locales_;
  ACE_Reactor reactor_;
  std::thread hilo_;
  std::atomic<bool> corriendo_{false};
  std::atomic<bool> fin_{false};
  std::atomic<int> despertares_{0};
  bool parado_ = false;
  std::map<int, Conexion> conexiones_;
};

// A local client application: connects to the agent's listening port and
// exchanges bytes with it.
class Cliente {
 public:
  // From `origen`, one of the loopback addresses, when given.
  explicit Cliente(int puerto, const char* origen = nullptr) {
    ACE_INET_Addr destino(static_cast<u_short>(puerto), "127.0.0.1");
    ACE_INET_Addr local(static_cast<u_short>(0), origen != nullptr ? origen : "127.0.0.1");
    ACE_Time_Value limite(10);
    conectado_ = ACE_SOCK_Connector().connect(socket_, destino, &limite,
                                              origen != nullptr ? local : ACE_Addr::sap_any) == 0;
    const int si = 1;
    if (conectado_) socket_.set_option(IPPROTO_TCP, TCP_NODELAY, const_cast<int*>(&si), sizeof si);
  }
  ~Cliente() { socket_.close(); }
  Cliente(const Cliente&) = delete;
  Cliente& operator=(const Cliente&) = delete;

  bool conectado() const { return conectado_; }
  bool enviar(const std::string& bytes) {
    return socket_.send_n(bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  // Exactly `n` bytes, or what came before the stream ended or the time ran
  // out.
  std::string leer(size_t n, int segundos = 10) { return leer_exacto(socket_, n, segundos); }
  // True once the agent has closed the connection (everything it sent
  // before is read and dropped).
  bool esperar_cierre(int segundos = 10) {
    char trozo[65536];
    for (;;) {
      ACE_Time_Value limite(segundos);
      const ssize_t n = socket_.recv(trozo, sizeof trozo, &limite);
      if (n == 0) return true;
      if (n < 0) return errno != ETIME && errno != EWOULDBLOCK && errno != EAGAIN;
    }
  }
  void cerrar() { socket_.close(); }
  ACE_SOCK_Stream& socket() { return socket_; }

 private:
  ACE_SOCK_Stream socket_;
  bool conectado_ = false;
};

}  // namespace prueba

#endif  // KOR_TESTS_COMMON_CONTROL_PRUEBA_H
