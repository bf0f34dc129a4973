// Tests of the loopback market host that the agent's tests talk to: its
// answer, how it cuts what arrives split anywhere, echo, refusal, drops and
// stalls, and the key and packed block it builds, with a plain socket in
// the agent's place.
#include "common/host_prueba.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <vector>

#include <ace/INET_Addr.h>
#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>
#include <ace/Time_Value.h>
#include <gtest/gtest.h>

#include "common/par_tcp.h"
#include "local/bloques_prueba.h"
#include "platform/errores.h"
#include "records/unidades.h"
#include "referencias/referencias.h"

namespace {

using prueba::HostPrueba;

const int kSegundos = 10;

// The agent's end of a connection: a plain loopback socket without Nagle's
// delay, so that each piece a test sends leaves at once.
class Agente {
 public:
  explicit Agente(uint16_t puerto, const char* direccion = "127.0.0.1") {
    ACE_INET_Addr destino(puerto, direccion);
    ACE_Time_Value limite(kSegundos);
    if (ACE_SOCK_Connector().connect(socket_, destino, &limite) == -1) {
      error_ = errno;
      return;
    }
    int si = 1;
    socket_.set_option(IPPROTO_TCP, TCP_NODELAY, &si, sizeof si);
  }
  ~Agente() { socket_.close(); }
  Agente(const Agente&) = delete;
  Agente& operator=(const Agente&) = delete;

  // 0 once connected; the connect error otherwise.
  int error() const { return error_; }
  ACE_HANDLE handle() const { return socket_.get_handle(); }

  bool enviar(const std::string& bytes) {
    return socket_.send_n(bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  // `n` bytes, or what came before the stream ended or the time ran out.
  std::string leer(size_t n) { return prueba::leer_exacto(socket_, n, kSegundos); }

  // The end of the connection as this side sees it: 0 for an orderly end,
  // the error number of a failed read, -1 when a byte or nothing came.
  int fin() {
    char byte;
    ACE_Time_Value limite(kSegundos);
    const ssize_t n = socket_.recv(&byte, 1, &limite);
    return n == 0 ? 0 : n < 0 && errno != ETIME ? errno : -1;
  }

  // Sends `flujo` without ever waiting, until the socket takes no more;
  // returns how much it took (all of it when it never filled). The send
  // buffer is made small first: the system's own grows to megabytes.
  size_t llenar(const std::string& flujo) {
    int pequeno = 4096;
    socket_.set_option(SOL_SOCKET, SO_SNDBUF, &pequeno, sizeof pequeno);
    size_t hecho = 0;
    while (hecho < flujo.size()) {
      const ssize_t n =
          ::send(handle(), flujo.data() + hecho, flujo.size() - hecho, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && plataforma::es_bloqueo(errno)) break;
      if (n <= 0) {
        ADD_FAILURE() << "send: " << errno;
        break;
      }
      hecho += static_cast<size_t>(n);
    }
    return hecho;
  }

 private:
  ACE_SOCK_Stream socket_;
  int error_ = 0;
};

// A presentation as the agent formats it: "0000%4s00%12s000000007SST;%s;%s;"
// with its length in front and the end mark after, in EBCDIC.
std::string presentacion() {
  std::string texto = "0000KOR100261213103000000000007SST;1.0.0.0;0000001234;";
  char largo[8];
  std::snprintf(largo, sizeof largo, "%04zu", texto.size());
  texto.replace(0, 4, largo);
  return prueba::ebcdic(texto + ".");
}

std::string latido() { return prueba::latido_texto(); }

std::string unir(const std::vector<std::string>& partes) {
  std::string todo;
  for (const auto& p : partes) todo += p;
  return todo;
}

// A host with the agent connected and presented (answer read).
class HostConAgente : public ::testing::Test {
 protected:
  void SetUp() override {
    agente_ = std::make_unique<Agente>(host_->puerto());
    ASSERT_EQ(0, agente_->error());
    ASSERT_TRUE(agente_->enviar(presentacion()));
    ASSERT_EQ(HostPrueba::respuesta(HostPrueba::Respuesta()), agente_->leer(43));
  }

  std::unique_ptr<HostPrueba> host_ = std::make_unique<HostPrueba>();
  std::unique_ptr<Agente> agente_;
};

TEST(HostPrueba, AnswersThePresentationWithTheFortyThreeByteRecord) {
  HostPrueba host;
  HostPrueba::Respuesta r;
  r.sesion = "0000009876";
  r.fecha = "261213";
  r.cifrado = 'S';
  host.set_respuesta(r);
  Agente agente(host.puerto());
  ASSERT_TRUE(agente.enviar(presentacion()));
  // Byte by byte in EBCDIC, apart from the host's own translation: "0042",
  // "000000", the date, eleven "0", "0007", the session, 'S', ".".
  EXPECT_EQ(
      "F0F0F4F2"
      "F0F0F0F0F0F0"
      "F2F6F1F2F1F3"
      "F0F0F0F0F0F0F0F0F0F0F0"
      "F0F0F0F7"
      "F0F0F0F0F0F0F9F8F7F6"
      "E2"
      "4B",
      prueba::hexa(agente.leer(43)));
  ASSERT_TRUE(host.esperar_presentacion(0, kSegundos));
  EXPECT_EQ(presentacion(), host.presentacion(0));
  EXPECT_TRUE(host.unidades(0).empty());

  EXPECT_EQ(prueba::ebcdic(HostPrueba::hoy()), HostPrueba::respuesta(HostPrueba::Respuesta()).substr(10, 6));
  r.sesion = "123";
  EXPECT_THROW(host.set_respuesta(r), std::invalid_argument);
}

TEST(HostPrueba, BlackHoleTakesThePresentationAndNeverAnswers) {
  HostPrueba host;
  HostPrueba::Respuesta r;
  r.responder = false;
  host.set_respuesta(r);
  Agente agente(host.puerto());
  ASSERT_TRUE(agente.enviar(presentacion()));
  ASSERT_TRUE(host.esperar_presentacion(0, kSegundos));
  // The host answers before anything a test sends on seeing the
  // presentation: the first bytes the agent gets are this heartbeat.
  ASSERT_TRUE(host.enviar_latido(0));
  EXPECT_EQ(latido(), agente.leer(kLargoLatido));
}

// The agent's bytes reach the host in pieces cut at these offsets; each
// piece is taken alone before the next leaves.
TEST(HostPrueba, CutsUnitsAndHeartbeatsWhereverTheBytesSplit) {
  const std::vector<std::string> partes = {
      latido(),
      presentacion(),
      prueba::registro(40, 'A'),
      latido(),
      HostPrueba::bloque3(prueba::registros_ebcdic(600)),
      prueba::registro(6, 'K'),  // a record one byte longer than a heartbeat
      latido(),
      presentacion(),  // a second one is an ordinary record
      prueba::registro(300, 'P'),
  };
  const std::vector<std::string> unidades = {partes[2], partes[4], partes[5], partes[7], partes[8]};
  const std::string flujo = unir(partes);
  std::vector<size_t> inicios;  // where each unit starts
  for (size_t i = 0, o = 0; i < partes.size(); o += partes[i++].size()) inicios.push_back(o);

  // Offsets `desplazamiento` away from each unit start, inside the stream.
  const auto cerca_de_cada_inicio = [&](std::vector<int> desplazamientos) {
    std::vector<size_t> cortes;
    for (size_t o : inicios) {
      for (int d : desplazamientos) {
        const long corte = static_cast<long>(o) + d;
        if (corte > 0 && corte < static_cast<long>(flujo.size()))
          cortes.push_back(static_cast<size_t>(corte));
      }
    }
    return cortes;
  };
  std::vector<size_t> cada_byte;
  for (size_t o = 1; o < flujo.size(); ++o) cada_byte.push_back(o);

  const struct {
    const char* nombre;
    std::vector<size_t> cortes;  // increasing
  } kCasos[] = {
      {"all at once", {}},
      {"every byte alone", cada_byte},
      {"inside each length field and before each kind byte", cerca_de_cada_inicio({1, 2, 4})},
      {"each head whole but alone", cerca_de_cada_inicio({5})},
      {"a byte short of each unit", cerca_de_cada_inicio({-1})},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    HostPrueba host;
    Agente agente(host.puerto());
    ASSERT_EQ(0, agente.error());
    size_t desde = 0;
    std::vector<size_t> cortes = c.cortes;
    cortes.push_back(flujo.size());
    for (size_t corte : cortes) {
      ASSERT_TRUE(agente.enviar(flujo.substr(desde, corte - desde)));
      ASSERT_TRUE(host.esperar_recibido(0, corte, kSegundos)) << "at " << corte;
      desde = corte;
    }
    EXPECT_EQ(flujo, host.recibido(0));
    EXPECT_EQ(partes[1], host.presentacion(0));
    EXPECT_EQ(unidades, host.unidades(0));
    EXPECT_EQ(3, host.latidos(0));
    EXPECT_FALSE(host.danada(0));
  }
}

TEST(HostPrueba, LostFramingStopsTheCutButNotTheReading) {
  HostPrueba host;
  Agente agente(host.puerto());
  const std::string r1 = prueba::registro(50, 'A');
  const std::string bloque_sin_carga = prueba::campo(3) + std::string(1, kBloqueComprimido);
  const std::string flujo = presentacion() + r1 + bloque_sin_carga + latido() + prueba::registro(50, 'B');
  ASSERT_TRUE(agente.enviar(flujo));
  ASSERT_TRUE(host.esperar_recibido(0, flujo.size(), kSegundos));
  EXPECT_TRUE(host.danada(0));
  EXPECT_EQ(std::vector<std::string>{r1}, host.unidades(0));
  EXPECT_EQ(0, host.latidos(0));  // a heartbeat after the damage is not looked for
  EXPECT_EQ(flujo, host.recibido(0));
}

TEST(HostPrueba, EchoReturnsRecordsInOrderButNotBlocksHeartbeatsOrThePresentation) {
  HostPrueba host;
  host.set_eco(true);
  Agente agente(host.puerto());
  const std::string antes = prueba::registro(60, 'Z');  // before the presentation: not echoed
  const std::string r1 = prueba::registro(40, 'A');
  const std::string bloque = HostPrueba::bloque3(prueba::registros_ebcdic(500));
  const std::string r2 = prueba::registro(700, 'B');
  const std::string r3 = prueba::registro(7, 'C');
  ASSERT_TRUE(agente.enviar(antes + presentacion() + r1 + bloque + latido() + r2 + r3));
  ASSERT_TRUE(host.esperar_unidades(0, 5, kSegundos));
  EXPECT_EQ((std::vector<std::string>{antes, r1, bloque, r2, r3}), host.unidades(0));
  // Anything else echoed would come before this heartbeat.
  ASSERT_TRUE(host.enviar_latido(0));
  const std::string esperado = HostPrueba::respuesta(HostPrueba::Respuesta()) + r1 + r2 + r3 + latido();
  EXPECT_EQ(esperado, agente.leer(esperado.size()));
}

TEST(HostPrueba, RefusesWhileRejectingAndKeepsOpenConnections) {
  HostPrueba host;
  Agente primero(host.puerto());
  ASSERT_EQ(0, primero.error());
  ASSERT_TRUE(host.esperar_conexiones(1, kSegundos));

  host.rechazar();
  EXPECT_EQ(ECONNREFUSED, Agente(host.puerto()).error());
  ASSERT_TRUE(primero.enviar(presentacion()));
  EXPECT_EQ(HostPrueba::respuesta(HostPrueba::Respuesta()), primero.leer(43));

  host.escuchar();
  Agente segundo(host.puerto());
  ASSERT_EQ(0, segundo.error());
  ASSERT_TRUE(host.esperar_conexiones(2, kSegundos));
  ASSERT_TRUE(segundo.enviar(presentacion()));
  EXPECT_EQ(HostPrueba::respuesta(HostPrueba::Respuesta()), segundo.leer(43));
  EXPECT_EQ(2, host.conexiones());
}

TEST(HostPrueba, ListensOnlyWhereItIsToldAndOnlyOnLoopback) {
  HostPrueba segunda("127.0.0.2");
  EXPECT_EQ(0, Agente(segunda.puerto(), "127.0.0.2").error());
  EXPECT_TRUE(segunda.esperar_conexiones(1, kSegundos));

  for (const char* direccion : {"10.1.2.3", "0.0.0.0", "localhost", "::1"}) {
    SCOPED_TRACE(direccion);
    EXPECT_THROW(HostPrueba{direccion}, std::runtime_error);
  }
  EXPECT_THROW(HostPrueba("127.0.0.2", segunda.puerto()), std::runtime_error);  // taken
}

TEST_F(HostConAgente, DropResetsTheAgent) {
  host_->soltar(0);
  EXPECT_EQ(ECONNRESET, agente_->fin());
  EXPECT_FALSE(host_->enviar(0, latido()));
  EXPECT_FALSE(host_->esperar_cierre(0, 0));  // the host dropped it; the agent closed nothing
}

TEST_F(HostConAgente, DropEndsAStalledConnectionToo) {
  host_->atascar(0, true);
  host_->soltar(0);
  EXPECT_EQ(ECONNRESET, agente_->fin());
}

TEST_F(HostConAgente, StalledConnectionFillsAndLosesNothingWhenResumed) {
  const int cuantos = 2000;
  std::string flujo;
  for (int i = 0; i < cuantos; ++i) flujo += prueba::registro(500, static_cast<char>('A' + i % 26));
  host_->atascar(0, true);
  const size_t tomado = agente_->llenar(flujo);
  ASSERT_LT(tomado, flujo.size()) << "the agent's sends never blocked";
  EXPECT_EQ(presentacion(), host_->recibido(0)) << "read while stalled";

  host_->atascar(0, false);
  ASSERT_TRUE(agente_->enviar(flujo.substr(tomado)));
  ASSERT_TRUE(host_->esperar_unidades(0, cuantos, kSegundos));
  EXPECT_EQ(presentacion() + flujo, host_->recibido(0));
}

TEST_F(HostConAgente, DestructorEndsAStalledFullConnection) {
  host_->atascar(0, true);
  ASSERT_LT(agente_->llenar(std::string(1 << 22, 'x')), static_cast<size_t>(1 << 22));
  host_.reset();
  // Closed with unread bytes, the socket resets; either way the stream ends.
  const int fin = agente_->fin();
  EXPECT_TRUE(fin == 0 || fin == ECONNRESET) << fin;
}

TEST_F(HostConAgente, AgentCloseIsSeen) {
  agente_.reset();
  EXPECT_TRUE(host_->esperar_cierre(0, kSegundos));
}

TEST(HostPrueba, SessionKeyIsTheMd5OfPrefixDateAndZeroTwice) {
  // Digests by md5sum of "KORSESION261213\0" and "OTROPREF1010101\0".
  const struct {
    const char* fecha;
    const char* prefijo;
    const char* md5;
  } kCasos[] = {
      {"261213", "KORSESION", "240DF47C70A3B14FDF9BD47CC919B9CF"},
      {"010101", "OTROPREF1", "0A4FEBA88F86EDF7BB522222685956EA"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.prefijo);
    EXPECT_EQ(std::string(c.md5) + c.md5, prueba::hexa(HostPrueba::clave_sesion(c.fecha, c.prefijo)));
  }
  EXPECT_EQ(HostPrueba::clave_sesion("261213", "KORSESION"), HostPrueba::clave_sesion("261213"));
}

TEST(HostPrueba, PackedBlockOpensWithTheSystemZlibAndOpenSsl) {
  const std::string registros = prueba::registros_ebcdic(4000);
  for (const std::string& clave : {std::string(), prueba::clave_prueba()}) {
    SCOPED_TRACE(clave.empty() ? "plain" : "enciphered");
    const std::string bloque = HostPrueba::bloque3(registros, clave);
    EXPECT_EQ(prueba::campo(static_cast<int>(bloque.size())) + std::string(1, kBloqueEmpaquetado),
              bloque.substr(0, kCabeceraBloque));
    const std::string carga = bloque.substr(kCabeceraBloque);
    EXPECT_EQ(registros, prueba::descomprimir_zlib(clave.empty() ? carga : prueba::aes(clave, carga, false)));
  }
  // Random bytes do not shrink: 9990 of them make a block past 9999 bytes.
  EXPECT_THROW(HostPrueba::bloque3(prueba::registro_aleatorio(9990, 1)), std::runtime_error);
}

}  // namespace
