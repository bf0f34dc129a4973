// Faults injected into the real agent as users run it (the kordlv program in
// console mode, the test market host or the simulator on loopback, local
// clients on its ports): a host that drops the line, refuses, never answers
// or stops reading; clients that stop reading, disappear in the middle of a
// record or send lengths that are no lengths; stop signals under traffic; a
// simulator killed; a root whose log folder, session file or data folder
// cannot be written. Each case states what the user sees, and checks that
// within every standing session the records that crossed are the session's
// own, from its first on, none repeated or reordered.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/agente_prueba.h"
#include "common/cliente_numerado.h"
#include "common/host_prueba.h"
#include "common/proc_prueba.h"
#include "common/proceso.h"
#include "local/bloques_prueba.h"

#ifndef KORDLV_EJECUTABLE
#error "the build must give the path of the kordlv program"
#endif
#ifndef KORHOST_EJECUTABLE
#error "the build must give the path of the korhost program"
#endif

namespace {

using prueba::ClienteNumerado;
using prueba::ConexionPrueba;
using prueba::HostPrueba;
using prueba::numeros;
using prueba::seguidos;
using ::testing::HasSubstr;

// How many times slower the agent runs under a sanitizer: waits and the
// limit on a stop are stretched by it (none is a speed goal; each bounds a
// wait for something that must happen).
// The sanitizers' allocators keep freed memory aside (AddressSanitizer's
// quarantine holds up to 256 MB), so resident memory tells what the agent
// holds only in the plain build.
#if defined(__SANITIZE_THREAD__)
const int kLentitud = 6;
const bool kMemoriaFiel = false;
#elif defined(__SANITIZE_ADDRESS__)
const int kLentitud = 3;
const bool kMemoriaFiel = false;
#else
const int kLentitud = 1;
const bool kMemoriaFiel = true;
#endif

const int kVentana = 200;  // records a client keeps in flight
const int kPrevios = 10;   // records that cross before a fault
// What the log shows when the host's line goes: the host reader sees an end
// of stream or a reset, or the host writer's send fails first.
const char kLineaCaida[] =
    "ReaderHost[0-9]+::svc\\(\\)=>ERROR (Desconexion|\\([0-9]+\\) LEYENDO REGISTRO KOR)"
    "|WriterHost[0-9]+::svc\\(\\)=>ERROR enviando a HOST";
// What "a few seconds" means for a stop.
const auto kParadaMaxima = std::chrono::seconds(5 * kLentitud);

using Reloj = std::chrono::steady_clock;

// A client's sending thread, which the test joins; should the test leave
// early, the connection is shut down first so that a blocked send returns.
class Envio {
 public:
  Envio(ClienteNumerado& cliente, int desde, int n, int ventana = kVentana)
      : cliente_(cliente), hilo_([this, desde, n, ventana] { enviados_ = cliente_.enviar(desde, n, ventana); }) {}
  ~Envio() {
    if (hilo_.joinable()) {
      cliente_.interrumpir();
      hilo_.join();
    }
  }
  Envio(const Envio&) = delete;
  Envio& operator=(const Envio&) = delete;

  // Joins the thread; the number of records sent whole.
  int terminar() {
    if (hilo_.joinable()) hilo_.join();
    return enviados_;
  }

 private:
  ClienteNumerado& cliente_;
  int enviados_ = 0;
  std::thread hilo_;
};

class Fallas : public ::testing::Test {
 protected:
  void arrancar(const std::vector<ConexionPrueba>& conexiones, const std::map<std::string, std::string>& ajustes = {}) {
    agente_.configurar(prueba::configuracion_prueba(conexiones, ajustes));
    ASSERT_TRUE(agente_.arrancar());
  }

  // The connection on which the host took its k-th presentation (the
  // start-up writers' test connections present nothing); -1 after 30 s.
  static int sesion(const HostPrueba& host, int k) {
    const auto fin = Reloj::now() + std::chrono::seconds(30 * kLentitud);
    for (;;) {
      int vistas = 0;
      for (int i = 0; i < host.conexiones(); ++i) {
        if (!host.presentacion(i).empty() && vistas++ == k) return i;
      }
      if (Reloj::now() > fin) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Sends `senal` and waits for the agent to end: its exit status, and in
  // *duracion how long that took.
  int parar(int senal, Reloj::duration* duracion = nullptr) {
    const auto inicio = Reloj::now();
    agente_.senalar(senal);
    const int estado = agente_.esperar_fin(60 * kLentitud);
    if (duracion != nullptr) *duracion = Reloj::now() - inicio;
    return estado;
  }

  // The listener of `local` opens again (a line from `desde` on) and the
  // next client is served: its records cross both ways whole and in order.
  void siguiente_servido(int local, size_t desde) {
    ASSERT_TRUE(agente_.esperar_escucha(local, desde, 30 * kLentitud)) << "the listener did not open again";
    ClienteNumerado siguiente(local);
    ASSERT_TRUE(siguiente.conectado());
    EXPECT_EQ(kPrevios, siguiente.enviar(1, kPrevios));
    EXPECT_TRUE(siguiente.esperar_recibidos(kPrevios, 30 * kLentitud));
    EXPECT_TRUE(seguidos(siguiente.recibidos(), 1));
  }

  // What the log holds from `desde` on.
  std::string log_desde(size_t desde) const {
    const std::string log = agente_.log();
    return desde < log.size() ? log.substr(desde) : std::string();
  }

  // The log has, or gets within `segundos`, a line that matches `patron` (a
  // POSIX extended regular expression) from `desde` on; a failure shows the
  // log's last lines.
  ::testing::AssertionResult en_log(const std::string& patron, size_t desde = 0, int segundos = 30 * kLentitud) const {
    const auto fin = Reloj::now() + std::chrono::seconds(segundos);
    std::string log = log_desde(desde);
    while (!::testing::Value(log, ::testing::ContainsRegex(patron))) {
      if (Reloj::now() > fin) return sin_linea(patron, log);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      log = log_desde(desde);
    }
    return ::testing::AssertionSuccess();
  }

  static ::testing::AssertionResult sin_linea(const std::string& patron, const std::string& log) {
    const std::vector<std::string> todas = prueba::lineas(log);
    std::string cola;
    for (size_t i = todas.size() > 20 ? todas.size() - 20 : 0; i < todas.size(); ++i) cola += todas[i] + "\n";
    return ::testing::AssertionFailure() << "no line matches \"" << patron << "\"; the log ends with:\n" << cola;
  }

  static double segundos(Reloj::duration d) { return std::chrono::duration<double>(d).count(); }

  prueba::AgentePrueba agente_{KORDLV_EJECUTABLE};
};

// ---------------------------------------------------------------------------
// The host drops the line in the middle of sessions

struct Caidas {
  const char* nombre;
  int registros;  // sent by all the clients together
  int caidas;     // sessions dropped; one more session ends the run whole
  bool larga;     // run by `make soak` only (KOR_PRUEBAS_LARGAS set)
};

void PrintTo(const Caidas& c, std::ostream* os) { *os << c.nombre; }

class CaidasDelHost : public Fallas, public ::testing::WithParamInterface<Caidas> {};

// The host resets a standing session's connection, and refuses new ones
// until it is back. The user sees the client hung up at each drop, the
// connection refused while the host is down, and the next client served
// once it is back. Clients resend nothing: within each session what reached
// the host and what came back are the session's records from its first on,
// in order, none repeated; what a drop loses is only the session's last
// records; the session that is not dropped delivers everything.
TEST_P(CaidasDelHost, EachDropHangsItsClientUpAndTheNextClientIsServedOnceTheHostIsBack) {
  const Caidas& c = GetParam();
  if (c.larga && std::getenv("KOR_PRUEBAS_LARGAS") == nullptr) GTEST_SKIP() << "a long run: make soak";
  HostPrueba host;
  host.set_eco(true);
  const int local = HostPrueba::puerto_libre();
  arrancar({{0, host.puerto(), local}});
  ASSERT_TRUE(agente_.esperar_escucha(local, 0, 30 * kLentitud)) << agente_.error();

  const int por_sesion = c.registros / (c.caidas + 1);
  int siguiente = 1;
  for (int k = 0; k <= c.caidas; ++k) {
    SCOPED_TRACE("session " + std::to_string(k) + " from record " + std::to_string(siguiente));
    const bool ultima = k == c.caidas;
    const int cuantos = ultima ? c.registros - (siguiente - 1) : por_sesion;
    ClienteNumerado cliente(local);
    ASSERT_TRUE(cliente.conectado());
    Envio envio(cliente, siguiente, cuantos);
    const int s = sesion(host, k);
    ASSERT_GE(s, 0) << "no presentation for session " << k;
    if (!ultima) {
      ASSERT_TRUE(host.esperar_unidades(s, static_cast<size_t>(cuantos / 2), 60 * kLentitud));
      const size_t desde = agente_.log().size();
      host.rechazar();
      host.soltar(s);
      EXPECT_TRUE(cliente.esperar_colgado(30 * kLentitud)) << "the client of a dropped session is not hung up";
      envio.terminar();
      // The host reader saw the line go: a reset, or an end of stream.
      EXPECT_TRUE(en_log(kLineaCaida, desde));
      ClienteNumerado mientras(local);
      EXPECT_FALSE(mientras.conectado()) << "a client is taken while the host is down";
      host.escuchar();
      ASSERT_TRUE(agente_.esperar_escucha(local, desde, 60 * kLentitud)) << "the listener did not open again";
    } else {
      EXPECT_EQ(cuantos, envio.terminar());
      EXPECT_TRUE(cliente.esperar_recibidos(static_cast<size_t>(cuantos), 60 * kLentitud));
    }
    const int enviados = envio.terminar();
    const std::vector<int> en_host = numeros(host.unidades(s));
    const std::vector<int> de_vuelta = cliente.recibidos();
    EXPECT_TRUE(seguidos(en_host, siguiente));
    EXPECT_TRUE(seguidos(de_vuelta, siguiente));
    EXPECT_LE(en_host.size(), static_cast<size_t>(enviados));
    EXPECT_LE(de_vuelta.size(), en_host.size());
    if (ultima) {
      EXPECT_EQ(static_cast<size_t>(cuantos), en_host.size());
      EXPECT_EQ(static_cast<size_t>(cuantos), de_vuelta.size());
    }
    siguiente += enviados;
  }
  EXPECT_EQ(0, parar(SIGINT)) << agente_.error();
}

const Caidas kCaidas[] = {
    {"TwoDropsIn4000Records", 4000, 2, false},
    {"TenDropsIn100000Records", 100000, 10, true},
};

INSTANTIATE_TEST_SUITE_P(Caidas, CaidasDelHost, ::testing::ValuesIn(kCaidas),
                         [](const ::testing::TestParamInfo<Caidas>& i) { return std::string(i.param.nombre); });


// ---------------------------------------------------------------------------
// A host that refuses, never answers or stops reading, beside a sound one

enum class FallaHost { rechaza, no_responde, atasca };

struct CasoHost {
  const char* nombre;
  FallaHost falla;
  int senal;  // the stop request afterwards
};

void PrintTo(const CasoHost& c, std::ostream* os) { *os << c.nombre; }

class HostEnFalla : public Fallas, public ::testing::WithParamInterface<CasoHost> {};

// Connection 1 reaches a host in trouble, connection 2 a sound one. The user
// of connection 2 sees nothing of it: records cross both ways whole and in
// order. The user of connection 1 sees, by the fault: a refusing host, no
// listener (the connection is refused while the start-up writer retries);
// a host that never answers the presentation, a session without an answer
// whose records still reach the host; a host that stops reading, a session
// whose client can send no more once every buffer on the way is full. A
// stop request (SIGINT, SIGTERM) then ends the agent with 0 within a few
// seconds, hanging every client up.
TEST_P(HostEnFalla, TheOtherConnectionsKeepRelayingAndAStopEndsEverythingAtOnce) {
  const CasoHost& c = GetParam();
  HostPrueba malo;
  HostPrueba bueno;
  malo.set_eco(true);
  bueno.set_eco(true);
  if (c.falla == FallaHost::rechaza) malo.rechazar();
  if (c.falla == FallaHost::no_responde) {
    HostPrueba::Respuesta r;
    r.responder = false;
    malo.set_respuesta(r);
  }
  const int local_malo = HostPrueba::puerto_libre();
  const int local_bueno = HostPrueba::puerto_libre();
  // A send to the stalled host must still be waiting when the stop comes;
  // small queues fill at once.
  arrancar({{0, malo.puerto(), local_malo}, {0, bueno.puerto(), local_bueno}},
           {{"TIMEOUT", "30"}, {"HOST_QUEUE_BUFFER_HIGH", "1000000"}, {"HOST_QUEUE_BUFFER_LOW", "500000"}});
  ASSERT_TRUE(agente_.esperar_escucha(local_bueno, 0, 30 * kLentitud)) << agente_.error();

  std::unique_ptr<ClienteNumerado> afectado;
  int s_malo = -1;
  switch (c.falla) {
    case FallaHost::rechaza: {
      ASSERT_TRUE(en_log("WriterHost0::conectar\\(\\)=>ERROR"));
      ClienteNumerado rechazado(local_malo);
      EXPECT_FALSE(rechazado.conectado()) << "a listener opened for a host that refuses";
      break;
    }
    case FallaHost::no_responde:
      ASSERT_TRUE(agente_.esperar_escucha(local_malo, 0, 30 * kLentitud));
      afectado.reset(new ClienteNumerado(local_malo));
      ASSERT_TRUE(afectado->conectado());
      EXPECT_EQ(50, afectado->enviar(1, 50));
      s_malo = sesion(malo, 0);
      ASSERT_GE(s_malo, 0);
      EXPECT_TRUE(malo.esperar_unidades(s_malo, 50, 20 * kLentitud));
      break;
    case FallaHost::atasca:
      ASSERT_TRUE(agente_.esperar_escucha(local_malo, 0, 30 * kLentitud));
      afectado.reset(new ClienteNumerado(local_malo));
      ASSERT_TRUE(afectado->conectado());
      EXPECT_EQ(1, afectado->enviar(1, 1));
      ASSERT_TRUE(afectado->esperar_recibidos(1, 30 * kLentitud));
      s_malo = sesion(malo, 0);
      ASSERT_GE(s_malo, 0);
      malo.atascar(s_malo, true);
      EXPECT_GT(afectado->llenar(2), 0);
      break;
  }

  ClienteNumerado sano(local_bueno);
  ASSERT_TRUE(sano.conectado());
  EXPECT_EQ(500, sano.enviar(1, 500));
  EXPECT_TRUE(sano.esperar_recibidos(500, 30 * kLentitud));
  EXPECT_TRUE(seguidos(sano.recibidos(), 1));
  EXPECT_TRUE(seguidos(numeros(bueno.unidades(sesion(bueno, 0))), 1));

  Reloj::duration duracion{};
  EXPECT_EQ(0, parar(c.senal, &duracion)) << agente_.error();
  EXPECT_LT(duracion, kParadaMaxima) << segundos(duracion) << " s to stop";
  EXPECT_TRUE(en_log("==>Shutting down\n"));
  EXPECT_TRUE(sano.esperar_colgado(5 * kLentitud));
  if (afectado) {
    EXPECT_TRUE(afectado->esperar_colgado(5 * kLentitud));
    EXPECT_TRUE(afectado->otras().empty() == (c.falla == FallaHost::no_responde)) << "the host's answer";
    EXPECT_TRUE(seguidos(numeros(malo.unidades(s_malo)), 1));
  }
}

const CasoHost kHostEnFalla[] = {
    {"Refuses", FallaHost::rechaza, SIGTERM},
    {"NeverAnswers", FallaHost::no_responde, SIGINT},
    {"StopsReading", FallaHost::atasca, SIGTERM},
};

INSTANTIATE_TEST_SUITE_P(Host, HostEnFalla, ::testing::ValuesIn(kHostEnFalla),
                         [](const ::testing::TestParamInfo<CasoHost>& i) { return std::string(i.param.nombre); });

// ---------------------------------------------------------------------------
// A peer that stops reading: nothing waits out its time limits

enum class Atascado { cliente, host };

void PrintTo(Atascado a, std::ostream* os) { *os << (a == Atascado::cliente ? "client" : "host"); }

// One session with a peer that has stopped reading, on an agent whose write
// limit (TIMEOUT) and queue wait (TIME_QUEUE) are long: every buffer between
// the client and that peer is full, so a write of the agent is waiting for
// room.
class PeerAtascado : public Fallas {
 protected:
  void atascar(Atascado quien, const std::string& time_queue) {
    host_.set_eco(true);
    local_ = HostPrueba::puerto_libre();
    arrancar({{0, host_.puerto(), local_}}, {{"TIMEOUT", "30"}, {"TIME_QUEUE", time_queue},
                                            {"HOST_QUEUE_BUFFER_HIGH", "200000"},
                                            {"HOST_QUEUE_BUFFER_LOW", "100000"}});
    ASSERT_TRUE(agente_.esperar_escucha(local_, 0, 30 * kLentitud)) << agente_.error();
    cliente_.reset(new ClienteNumerado(local_));
    ASSERT_TRUE(cliente_->conectado());
    ASSERT_EQ(kPrevios, cliente_->enviar(1, kPrevios));
    ASSERT_TRUE(cliente_->esperar_recibidos(kPrevios, 30 * kLentitud));
    s_ = sesion(host_, 0);
    ASSERT_GE(s_, 0);
    desde_ = agente_.log().size();
    if (quien == Atascado::cliente) {
      cliente_->dejar_de_leer();  // the host goes on echoing what the client sends
    } else {
      host_.atascar(s_, true);
    }
    EXPECT_GT(cliente_->llenar(kPrevios + 1), 0);
  }

  HostPrueba host_;
  int local_ = 0;
  std::unique_ptr<ClienteNumerado> cliente_;
  int s_ = -1;
  size_t desde_ = 0;
};

class ParadaConPeerAtascado : public PeerAtascado, public ::testing::WithParamInterface<Atascado> {};

// Ctrl+C while a client or the host has stopped reading, with TIMEOUT at 30
// seconds: the agent ends within 2 seconds with 0, its client hung up. A
// write waiting for room is given up at once, not when its limit runs out.
TEST_P(ParadaConPeerAtascado, SigintEndsTheAgentWithinTwoSeconds) {
  atascar(GetParam(), "30");
  Reloj::duration duracion{};
  EXPECT_EQ(0, parar(SIGINT, &duracion)) << agente_.error();
  EXPECT_LT(duracion, std::chrono::seconds(2 * kLentitud)) << segundos(duracion) << " s to stop";
  EXPECT_TRUE(en_log("==>Shutting down\n"));
  EXPECT_TRUE(cliente_->esperar_colgado(5 * kLentitud));
}

INSTANTIATE_TEST_SUITE_P(Atascos, ParadaConPeerAtascado, ::testing::Values(Atascado::cliente, Atascado::host),
                         [](const ::testing::TestParamInfo<Atascado>& i) {
                           return std::string(i.param == Atascado::cliente ? "ClientStopsReading"
                                                                           : "HostStopsReading");
                         });

// TIME_QUEUE ends the session of a client that stopped reading, while a
// write to it waits with 30 seconds of TIMEOUT left: within a second of the
// line that says so, both sockets of the session are closed (the client sees
// its hang-up though it reads nothing), and the next client is served once
// the listener opens again.
TEST_F(PeerAtascado, ASessionEndedByTimeQueueClosesBothSocketsWithinASecond) {
  atascar(Atascado::cliente, "2");
  ASSERT_TRUE(en_log("ReaderHost[0-9]+::svc\\(\\)=>ERROR ENCOLANDO DATOS PARA LOCAL", desde_, 30 * kLentitud));
  const auto visto = Reloj::now();
  EXPECT_TRUE(cliente_->esperar_colgado(1 * kLentitud)) << "the client's socket stays open";
  EXPECT_TRUE(host_.esperar_cierre(s_, 1 * kLentitud)) << "the host's socket stays open";
  EXPECT_LT(Reloj::now() - visto, std::chrono::seconds(1 * kLentitud)) << segundos(Reloj::now() - visto) << " s";
  EXPECT_TRUE(seguidos(numeros(host_.unidades(s_)), 1));

  siguiente_servido(local_, desde_);
  EXPECT_EQ(0, parar(SIGINT)) << agente_.error();
}

// ---------------------------------------------------------------------------
// Clients that misbehave, each on a connection of its own, all at once

// One misbehaving client: what it does, and what its user should see.
struct CasoCliente {
  const char* nombre;
  // Runs the fault on a client whose first `kPrevios` records have crossed.
  std::function<void(ClienteNumerado&)> falla;
  bool colgado;        // the agent hangs the client up
  bool cierra_host;    // the agent closes the session's host connection
  int en_host;         // records the host must hold at the end; -1: some, from the first on
  const char* linea;   // what the log shows (a regular expression), or null
};

// A damaged block head: the length field (3) is below the head's own 5
// bytes, so no unit can be cut there.
std::string cabecera_danada() { return prueba::campo(3) + std::string(1, kBloqueComprimido) + "xxxx"; }

class ClientesEnFalla : public Fallas {};

// Each fault on its own connection of one agent, while the others go on.
// What each user sees is stated in its row; in every case what reached the
// host is the client's records from its first on, in order, none repeated
// and no part of one (a record cut short never reaches the host), and the
// next client of that connection is served with a session of its own that
// carries nothing of the faulty one.
TEST_F(ClientesEnFalla, EachFaultStaysOnItsConnectionAndTheNextClientIsServed) {
  const std::vector<CasoCliente> casos = {
      // It stops reading while the host keeps answering: the agent's queue
      // towards it fills, and after TIME_QUEUE seconds the session ends:
      // the client is hung up and the host connection closed.
      {"StopsReading",
       [](ClienteNumerado& c) {
         c.dejar_de_leer();
         c.llenar(kPrevios + 1);
       },
       true, true, -1, "ReaderHost[0-9]+::svc\\(\\)=>ERROR ENCOLANDO DATOS PARA LOCAL"},
      // It goes away with a reset in the middle of a record: the part never
      // reaches the host, whose connection is closed.
      {"DisappearsInTheMiddleOfARecord",
       [](ClienteNumerado& c) {
         c.enviar_bytes(prueba::numerado(kPrevios + 1).substr(0, 30));
         c.desaparecer();
       },
       false, true, kPrevios, "LocalReader[0-9]+::svc\\(\\)=>ERROR"},
      // A block head whose length is shorter than the head itself: the stream
      // cannot be cut any further; the client is hung up.
      {"SendsADamagedBlockHead", [](ClienteNumerado& c) { c.enviar_bytes(cabecera_danada()); }, true, true,
       kPrevios, "LocalReader[0-9]+::svc\\(\\)=>ERROR UNIDAD DANADA"},
      // Length fields that are no EBCDIC digits: the stream has lost its
      // framing; the client is hung up and none of those bytes, nor the
      // records after them, reach the host.
      {"SendsLengthsThatAreNoDigits",
       [](ClienteNumerado& c) {
         c.enviar_bytes(std::string(64, '\xFF'));
         c.enviar(kPrevios + 1, kPrevios);
       },
       true, true, kPrevios, "LocalReader[0-9]+::svc\\(\\)=>ERROR UNIDAD DANADA"},
  };
  std::vector<std::unique_ptr<HostPrueba>> hosts;
  std::vector<ConexionPrueba> conexiones;
  for (size_t i = 0; i < casos.size(); ++i) {
    hosts.emplace_back(new HostPrueba);
    hosts.back()->set_eco(true);
    conexiones.push_back({0, hosts.back()->puerto(), HostPrueba::puerto_libre()});
  }
  arrancar(conexiones, {{"TIME_QUEUE", "2"}, {"HOST_QUEUE_BUFFER_HIGH", "200000"},
                        {"HOST_QUEUE_BUFFER_LOW", "100000"}});
  for (const ConexionPrueba& c : conexiones) {
    ASSERT_TRUE(agente_.esperar_escucha(c.puerto_local, 0, 30 * kLentitud)) << agente_.error();
  }

  std::vector<std::unique_ptr<ClienteNumerado>> clientes;
  const size_t desde = agente_.log().size();
  for (size_t i = 0; i < casos.size(); ++i) {
    SCOPED_TRACE(casos[i].nombre);
    clientes.emplace_back(new ClienteNumerado(conexiones[i].puerto_local));
    ClienteNumerado& cliente = *clientes.back();
    ASSERT_TRUE(cliente.conectado());
    ASSERT_EQ(kPrevios, cliente.enviar(1, kPrevios));
    ASSERT_TRUE(cliente.esperar_recibidos(kPrevios, 30 * kLentitud));
    casos[i].falla(cliente);
  }
  for (size_t i = 0; i < casos.size(); ++i) {
    const CasoCliente& c = casos[i];
    SCOPED_TRACE(c.nombre);
    HostPrueba& host = *hosts[i];
    const int s = sesion(host, 0);
    ASSERT_GE(s, 0);
    if (c.colgado) {
      EXPECT_TRUE(clientes[i]->esperar_colgado(20 * kLentitud)) << "the client is not hung up";
    }
    if (c.cierra_host) {
      EXPECT_TRUE(host.esperar_cierre(s, 30 * kLentitud)) << "the host connection stays";
    }
    if (c.linea != nullptr) {
      EXPECT_TRUE(en_log(c.linea, desde));
    }
    const std::vector<int> en_host = numeros(host.unidades(s));
    EXPECT_TRUE(seguidos(en_host, 1));
    if (c.en_host >= 0) {
      EXPECT_EQ(static_cast<size_t>(c.en_host), en_host.size());
    }
  }
  // The next client of every connection: a session of its own, whole.
  for (size_t i = 0; i < casos.size(); ++i) {
    SCOPED_TRACE(std::string(casos[i].nombre) + ", next client");
    ASSERT_TRUE(agente_.esperar_escucha(conexiones[i].puerto_local, desde, 30 * kLentitud))
        << "the listener did not open again";
    ClienteNumerado siguiente(conexiones[i].puerto_local);
    ASSERT_TRUE(siguiente.conectado());
    EXPECT_EQ(kPrevios, siguiente.enviar(1, kPrevios));
    EXPECT_TRUE(siguiente.esperar_recibidos(kPrevios, 30 * kLentitud));
    EXPECT_TRUE(seguidos(siguiente.recibidos(), 1));
    const int s = sesion(*hosts[i], 1);
    ASSERT_GE(s, 0);
    EXPECT_TRUE(hosts[i]->esperar_unidades(s, kPrevios, 30 * kLentitud));
    const std::vector<std::string> unidades = hosts[i]->unidades(s);
    EXPECT_EQ(static_cast<size_t>(kPrevios), unidades.size()) << "units of the faulty session reached the next one";
    EXPECT_TRUE(seguidos(numeros(unidades), 1));
  }
  EXPECT_EQ(0, parar(SIGTERM)) << agente_.error();
}

// Lengths that are no digits, in quantity: the session ends at the first of
// them. The user sees the records before the garbage come back and the
// client hung up, the host receives none of the garbage, the agent does not
// grow while the client goes on sending, and a stop still ends it at once
// with 0.
TEST_F(ClientesEnFalla, LengthsThatAreNoDigitsEndTheSessionAtOnceAndNoneOfThemCrosses) {
  HostPrueba host;
  host.set_eco(true);
  const int local = HostPrueba::puerto_libre();
  arrancar({{0, host.puerto(), local}},
           {{"HOST_QUEUE_BUFFER_HIGH", "2000000"}, {"HOST_QUEUE_BUFFER_LOW", "1000000"}});
  ASSERT_TRUE(agente_.esperar_escucha(local, 0, 30 * kLentitud)) << agente_.error();
  ClienteNumerado cliente(local);
  ASSERT_TRUE(cliente.conectado());
  ASSERT_EQ(kPrevios, cliente.enviar(1, kPrevios));
  ASSERT_TRUE(cliente.esperar_recibidos(kPrevios, 30 * kLentitud));
  const int s = sesion(host, 0);
  ASSERT_GE(s, 0);
  ASSERT_TRUE(host.esperar_unidades(s, kPrevios, 30 * kLentitud));
  const size_t antes_host = host.recibido(s).size();
  const long antes = prueba::memoria_residente_kb(agente_.pid());

  const std::string basura(65536, '\xFF');
  std::thread envio([&cliente, &basura] {
    for (int i = 0; i < 64 && cliente.enviar_bytes(basura); ++i) {
    }
  });
  EXPECT_TRUE(cliente.esperar_colgado(20 * kLentitud)) << "the client is not hung up";
  EXPECT_TRUE(host.esperar_cierre(s, 30 * kLentitud)) << "the host connection stays";
  const long despues = prueba::memoria_residente_kb(agente_.pid());
  EXPECT_EQ(antes_host, host.recibido(s).size()) << "bytes of garbage reached the host";
  std::printf("resident memory: %ld kB before the garbage, %ld kB once the session had ended\n", antes,
              despues);
  if (kMemoriaFiel) {
    EXPECT_LT(despues - antes, 16 * 1024) << "kB of resident memory grown";
  }

  Reloj::duration duracion{};
  EXPECT_EQ(0, parar(SIGINT, &duracion)) << agente_.error();
  EXPECT_LT(duracion, kParadaMaxima) << segundos(duracion) << " s to stop";
  cliente.interrumpir();
  envio.join();
  EXPECT_TRUE(en_log("LocalReader[0-9]+::svc\\(\\)=>ERROR UNIDAD DANADA", 0));
  EXPECT_TRUE(seguidos(cliente.recibidos(), 1));
  EXPECT_EQ(kPrevios, static_cast<int>(cliente.recibidos().size()));
}

// ---------------------------------------------------------------------------
// Stop requests under full traffic, and the simulator killed

class ParadaBajoCarga : public Fallas, public ::testing::WithParamInterface<int> {};

// Two clients pump records through two connections as fast as the agent
// takes them, both ways, when the stop request comes. The user sees the
// agent end with 0 within a few seconds, both clients hung up, and the
// session counter's file gone; what each session delivered either way is
// its records from the first on, in order, none repeated.
TEST_P(ParadaBajoCarga, TheAgentEndsInOrderWithZeroAndNothingCrossedTwice) {
  HostPrueba uno;
  HostPrueba dos;
  uno.set_eco(true);
  dos.set_eco(true);
  const int local1 = HostPrueba::puerto_libre();
  const int local2 = HostPrueba::puerto_libre();
  arrancar({{0, uno.puerto(), local1}, {0, dos.puerto(), local2}});
  ASSERT_TRUE(agente_.esperar_escucha(local1)) << agente_.error();
  ASSERT_TRUE(agente_.esperar_escucha(local2));
  ClienteNumerado a(local1);
  ClienteNumerado b(local2);
  ASSERT_TRUE(a.conectado());
  ASSERT_TRUE(b.conectado());
  const int kSinFin = 10000000;
  Envio envio_a(a, 1, kSinFin, 1000);
  Envio envio_b(b, 1, kSinFin, 1000);
  ASSERT_TRUE(a.esperar_recibidos(3000, 30 * kLentitud));
  ASSERT_TRUE(b.esperar_recibidos(3000, 30 * kLentitud));
  EXPECT_TRUE(prueba::existe(agente_.raiz() + "/data/sesiones.dat"));

  Reloj::duration duracion{};
  EXPECT_EQ(0, parar(GetParam(), &duracion)) << agente_.error();
  EXPECT_LT(duracion, kParadaMaxima) << segundos(duracion) << " s to stop";
  EXPECT_TRUE(a.esperar_colgado(5 * kLentitud));
  EXPECT_TRUE(b.esperar_colgado(5 * kLentitud));
  envio_a.terminar();
  envio_b.terminar();
  EXPECT_TRUE(en_log("==>Shutting down\n"));
  EXPECT_FALSE(prueba::existe(agente_.raiz() + "/data/sesiones.dat"));
  EXPECT_TRUE(seguidos(a.recibidos(), 1));
  EXPECT_TRUE(seguidos(b.recibidos(), 1));
  EXPECT_TRUE(seguidos(numeros(uno.unidades(sesion(uno, 0))), 1));
  EXPECT_TRUE(seguidos(numeros(dos.unidades(sesion(dos, 0))), 1));
}

INSTANTIATE_TEST_SUITE_P(Senales, ParadaBajoCarga, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::string(i.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

// The simulator korhost as a child process on `puerto` (0: any); its port.
int arrancar_korhost(std::unique_ptr<prueba::ProcesoHijo>* hijo, const std::string& directorio, int puerto) {
  hijo->reset(new prueba::ProcesoHijo(KORHOST_EJECUTABLE,
                                       {"korhost", "-p", std::to_string(puerto), "-q", "-h", "0"}, directorio));
  if (!(*hijo)->esperar_salida("korhost: ready")) return -1;
  const std::string salida = (*hijo)->salida();
  const size_t p = salida.find("listening on 127.0.0.1:");
  return p == std::string::npos ? -1 : std::atoi(salida.c_str() + p + 23);
}

// The simulator is killed (SIGKILL) under a standing session, and started
// again on the same port a while later. The user sees the client hung up,
// the connection refused while no host answers, and the next client served
// once the simulator is back; the first session delivered its records from
// the first on, in order.
TEST_F(Fallas, TheSimulatorKilledHangsTheClientUpAndTheNextClientIsServedOnceItIsBack) {
  std::unique_ptr<prueba::ProcesoHijo> korhost;
  const int puerto = arrancar_korhost(&korhost, agente_.raiz(), 0);
  ASSERT_GT(puerto, 0) << korhost->error();
  const int local = HostPrueba::puerto_libre();
  arrancar({{0, puerto, local}});
  ASSERT_TRUE(agente_.esperar_escucha(local, 0, 30 * kLentitud)) << agente_.error();
  ClienteNumerado cliente(local);
  ASSERT_TRUE(cliente.conectado());
  Envio envio(cliente, 1, 10000000, 1000);
  ASSERT_TRUE(cliente.esperar_recibidos(2000, 30 * kLentitud));

  const size_t desde = agente_.log().size();
  ::kill(korhost->pid(), SIGKILL);
  korhost->terminar();
  EXPECT_TRUE(cliente.esperar_colgado(20 * kLentitud)) << "the client is not hung up";
  envio.terminar();
  EXPECT_TRUE(en_log(kLineaCaida, desde));
  EXPECT_TRUE(seguidos(cliente.recibidos(), 1));
  ASSERT_TRUE(en_log("WriterHost0::conectar\\(\\)=>ERROR", desde)) << "the host was not tested again";
  ClienteNumerado mientras(local);
  EXPECT_FALSE(mientras.conectado()) << "a client is taken while no host answers";

  ASSERT_EQ(puerto, arrancar_korhost(&korhost, agente_.raiz(), puerto)) << korhost->error();
  siguiente_servido(local, desde);
  EXPECT_EQ(0, parar(SIGINT)) << agente_.error();
  EXPECT_EQ(0, korhost->detener().estado);
}

// ---------------------------------------------------------------------------
// A root the agent cannot write as it expects

struct CasoRaiz {
  const char* nombre;
  // Spoils the root before the agent starts. The tests may run as root, for
  // whom permissions do not bind: each fault is a path whose parent is a
  // regular file, or a directory where a file should be.
  std::function<void(const std::string& raiz)> estropear;
  bool sirve;           // the agent starts and relays all the same
  int estado;           // its exit status (after a stop request when it serves)
  const char* linea;    // what the user sees: a log line (a regular expression) when it serves,
                        // else a line of its standard error
};

void PrintTo(const CasoRaiz& c, std::ostream* os) { *os << c.nombre; }

class RaizEstropeada : public Fallas, public ::testing::WithParamInterface<CasoRaiz> {};

TEST_P(RaizEstropeada, TheUserIsToldAndTheAgentRelaysOrEndsAtOnce) {
  const CasoRaiz& c = GetParam();
  HostPrueba host;
  host.set_eco(true);
  const int local = HostPrueba::puerto_libre();
  c.estropear(agente_.raiz());
  arrancar({{0, host.puerto(), local}});
  if (!c.sirve) {
    EXPECT_EQ(c.estado, agente_.esperar_fin(10 * kLentitud));
    EXPECT_THAT(agente_.error(), HasSubstr(c.linea));
    return;
  }
  ASSERT_TRUE(agente_.esperar_escucha(local, 0, 30 * kLentitud)) << agente_.error();
  ClienteNumerado cliente(local);
  ASSERT_TRUE(cliente.conectado());
  EXPECT_EQ(kPrevios, cliente.enviar(1, kPrevios));
  EXPECT_TRUE(cliente.esperar_recibidos(kPrevios, 30 * kLentitud));
  EXPECT_TRUE(seguidos(cliente.recibidos(), 1));
  EXPECT_TRUE(en_log(c.linea));
  EXPECT_EQ(c.estado, parar(SIGTERM));
}

const CasoRaiz kRaices[] = {
    // No log: the agent cannot run unseen; it says so on standard error and
    // ends with 255 (-1).
    {"LogFolderIsAFile", [](const std::string& raiz) { prueba::escribir_archivo(raiz + "/log", "x"); }, false, 255,
     "PROBLEMAS EN LA APERTURA DEL LOG"},
    // The session number cannot be kept: logged at level 0, the session is
    // served all the same.
    {"SessionFileIsADirectory",
     [](const std::string& raiz) { std::filesystem::create_directories(raiz + "/DLV.id/dentro"); }, true, 0,
     "ReaderHost[0-9]+::svc\\(\\)=>ERROR: 21 Abriendo el archivo DLV.id"},
    // No data folder: made at start-up; the session counter works.
    {"NoDataFolder", [](const std::string&) {}, true, 0, "cantidad de sesiones establecidas=1"},
    // The data folder cannot be made: logged at level 0, no session counter,
    // sessions served all the same.
    {"DataFolderIsAFile", [](const std::string& raiz) { prueba::escribir_archivo(raiz + "/data", "x"); }, true, 0,
     "==>ERROR: share-memory en .*/data/sesiones.dat"},
};

INSTANTIATE_TEST_SUITE_P(Raiz, RaizEstropeada, ::testing::ValuesIn(kRaices),
                         [](const ::testing::TestParamInfo<CasoRaiz>& i) { return std::string(i.param.nombre); });

}  // namespace
