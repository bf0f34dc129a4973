// Tests of the socket options taken from the settings, on real sockets.
#include "support/opciones_tcp.h"

#include <cerrno>
#include <cstdio>
#include <future>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <vector>

#include <ace/OS_NS_sys_socket.h>
#include <ace/OS_NS_unistd.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/estado_prueba.h"
#include "common/par_tcp.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The tests apply socket options from settings to one end of a live TCP connection, then read them
// back from the kernel with leer and compare both the value and the log line. Reading back
// independently matters because the functions' own log could otherwise vouch for itself. The tests
// without the fixture cover invalid handles, a datagram socket and the choice of a local
// interface.
int leer(ACE_HANDLE handle, int nivel, int opcion) {
  int valor = -1;
  socklen_t largo = sizeof valor;
  EXPECT_EQ(0, ::getsockopt(handle, nivel, opcion, &valor, &largo));
  return valor;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own settings, log
// and connected pair, and an option changed in one does not reach the next.
class OpcionesTcp : public ::testing::Test {
 protected:
  ACE_HANDLE handle() { return par_.servidor().get_handle(); }
  std::string h() { return std::to_string(handle()); }

  prueba::EstadoPrueba prueba_;
  prueba::ParTcp par_;
};

// First in the file, so that these calls are the ones that fill the name
// table: concurrent first calls must fill it once.
TEST_F(OpcionesTcp, ConcurrentFirstCallsAgreeOnTheNames) {
  prueba_.fijar("TCP_NODELAY", "1");
  std::vector<std::future<void>> hilos;
  for (int i = 0; i < 4; ++i) {
    // std::launch::async forces real threads; with the default policy the calls could be deferred
    // and run one after another inside get(), and nothing would be concurrent.
    hilos.push_back(std::async(std::launch::async, [&] {
      SetTcpOption(handle(), "TCP_NODELAY", prueba::EstadoPrueba::kSeccion, prueba_.estado());
      GetTcpOption(handle(), "TCP_RCVBUF", prueba::EstadoPrueba::kSeccion, prueba_.estado());
    }));
  }
  for (auto& h : hilos) h.get();
  // Compared with zero rather than one, since a flag that is on is only promised to read as
  // nonzero.
  EXPECT_NE(0, leer(handle(), IPPROTO_TCP, TCP_NODELAY));
}

TEST_F(OpcionesTcp, SendBufferLogsRequestedAndEstablishedValues) {
  prueba_.fijar("TCP_SNDBUF", "65536");
  EXPECT_EQ(0, SetTcpOption(handle(), "TCP_SNDBUF", prueba::EstadoPrueba::kSeccion, prueba_.estado()));
  // Read from the socket before the log is checked, because the established value is the kernel's
  // choice: Linux usually reports double the size asked for, to count its own overhead.
  const int establecido = leer(handle(), SOL_SOCKET, SO_SNDBUF);
  EXPECT_GE(establecido, 65536);  // the stack may round it
  EXPECT_THAT(prueba_.log(), HasSubstr("SetTcpOption=>IDENT=KORDLV, KEY=TCP_SNDBUF VALUE=65536\n"));
  EXPECT_THAT(prueba_.log(), HasSubstr("SetTcpOption=>HANDLE=" + h() +
                                       ", OPCION=TCP_SNDBUF VALOR-REQUERIDO=65536 VALOR-ESTABLECIDO=" +
                                       std::to_string(establecido) + "\n"));
}

TEST_F(OpcionesTcp, AbsentSettingOnlyReadsTheOption) {
  // With no setting the value must stay as it was, whatever the system default, so it is taken
  // beforehand. The log line then carries no VALOR-REQUERIDO.
  const int antes = leer(handle(), IPPROTO_TCP, TCP_NODELAY);
  EXPECT_EQ(0, SetTcpOption(handle(), "TCP_NODELAY", prueba::EstadoPrueba::kSeccion, prueba_.estado()));
  EXPECT_EQ(antes, leer(handle(), IPPROTO_TCP, TCP_NODELAY));
  EXPECT_THAT(prueba_.log(), HasSubstr("SetTcpOption=>IDENT=KORDLV, KEY=TCP_NODELAY VALUE=\n"));
  EXPECT_THAT(prueba_.log(),
              HasSubstr("SetTcpOption=>HANDLE=" + h() +
                        ", OPCION=TCP_NODELAY VALOR-ESTABLECIDO=" + std::to_string(antes) + "\n"));
}

// The line's VALOR-ESTABLECIDO is what the socket holds afterwards.
TEST_F(OpcionesTcp, KeepaliveTimingNamesReachTheSocketThroughSetTcpOption) {
  const struct {
    const char* nombre;
    int opcion;
  } kCasos[] = {{"TCP_KEEPIDLE", TCP_KEEPIDLE}, {"TCP_KEEPINTVL", TCP_KEEPINTVL}, {"TCP_KEEPCNT", TCP_KEEPCNT}};
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    // 7 is valid for all three options and differs from the usual Linux defaults (7200, 75 and 9),
    // so reading it back shows that the call set it.
    prueba_.fijar(c.nombre, "7");
    EXPECT_EQ(0, SetTcpOption(handle(), c.nombre, prueba::EstadoPrueba::kSeccion, prueba_.estado()));
    EXPECT_EQ(7, leer(handle(), IPPROTO_TCP, c.opcion));
    EXPECT_THAT(prueba_.log(), HasSubstr("SetTcpOption=>HANDLE=" + h() + ", OPCION=" + c.nombre +
                                         " VALOR-REQUERIDO=7 VALOR-ESTABLECIDO=7\n"));
  }
  // An unknown name must not fall on the first row of the table (TCP_SNDBUF).
  const int envio_antes = leer(handle(), SOL_SOCKET, SO_SNDBUF);
  prueba_.fijar("TCP_DESCONOCIDA", "77");
  // An unknown name still returns 0 and logs an established value of 0; the send buffer compared
  // below shows that 77 was not applied to it.
  EXPECT_EQ(0, SetTcpOption(handle(), "TCP_DESCONOCIDA", prueba::EstadoPrueba::kSeccion, prueba_.estado()));
  EXPECT_THAT(prueba_.log(), HasSubstr("OPCION=TCP_DESCONOCIDA VALOR-REQUERIDO=77 VALOR-ESTABLECIDO=0\n"));
  EXPECT_EQ(envio_antes, leer(handle(), SOL_SOCKET, SO_SNDBUF));
}

TEST_F(OpcionesTcp, GetTcpOptionOnlyReads) {
  // A setting is present on purpose: its 4096 must show up in the log's VALUE and yet leave the
  // receive buffer untouched.
  prueba_.fijar("TCP_RCVBUF", "4096");
  const int antes = leer(handle(), SOL_SOCKET, SO_RCVBUF);
  EXPECT_EQ(0, GetTcpOption(handle(), "TCP_RCVBUF", prueba::EstadoPrueba::kSeccion, prueba_.estado()));
  EXPECT_EQ(antes, leer(handle(), SOL_SOCKET, SO_RCVBUF));
  EXPECT_THAT(prueba_.log(), HasSubstr("GetTcpOption=>IDENT=KORDLV, KEY=TCP_RCVBUF VALUE=4096\n"));
  EXPECT_THAT(prueba_.log(),
              HasSubstr("GetTcpOption=>HANDLE=" + h() +
                        ", OPCION=TCP_RCVBUF VALOR-ESTABLECIDO=" + std::to_string(antes) + "\n"));
}

TEST_F(OpcionesTcp, KeepaliveValuesReachTheSocket) {
  // Kept for the check below: SetKeepaliveOptions turns keepalive on and applies the idle time and
  // the interval, but leaves the probe count as it was, even though its log line shows the
  // configured 3.
  const int sondas = leer(handle(), IPPROTO_TCP, TCP_KEEPCNT);
  prueba_.fijar("TCP_KEEPIDLE", "30");
  prueba_.fijar("TCP_KEEPINTVL", "5");
  prueba_.fijar("TCP_KEEPCNT", "3");
  EXPECT_EQ(0, SetKeepaliveOptions(handle(), prueba::EstadoPrueba::kSeccion, prueba_.estado()));
  EXPECT_EQ(1, leer(handle(), SOL_SOCKET, SO_KEEPALIVE));
  EXPECT_EQ(30, leer(handle(), IPPROTO_TCP, TCP_KEEPIDLE));
  EXPECT_EQ(5, leer(handle(), IPPROTO_TCP, TCP_KEEPINTVL));
  EXPECT_EQ(sondas, leer(handle(), IPPROTO_TCP, TCP_KEEPCNT));
  EXPECT_THAT(prueba_.log(), HasSubstr("SetKeepaliveOptions=>HANDLE=" + h() +
                                       ", TCP_KEEPIDLE=30, TCP_KEEPINTVL=5, TCP_KEEPCNT=3\n"));
}

TEST(FijarKeepalive, FailureIsWrittenToStandardOutput) {
  // The capture must exist before the call, as the message goes to standard output and not to a
  // log. On failure the line shows zeros, not the 30 and 5 passed in.
  prueba::CapturaStdout captura;
  EXPECT_EQ(-1, fijar_keepalive(ACE_INVALID_HANDLE, 30, 5));
  EXPECT_THAT(captura.texto(),
              HasSubstr("WSAioclt=>RC=-1, onoff=0, keepalive_time=0, keepalive_interval=0 ERRNO=" +
                        std::to_string(EBADF)));
}

TEST(FijarOpcion, RefusalsAndIndexesThatApplyNothing) {
  // Index none and an index past the table return 0 even with an invalid handle, so no socket call
  // can have been made. A real option on the same handle gives -1.
  EXPECT_EQ(0, fijar_opcion(kOpcionNinguna, ACE_INVALID_HANDLE, 5));
  EXPECT_EQ(0, fijar_opcion(1000, ACE_INVALID_HANDLE, 5));
  EXPECT_EQ(-1, fijar_opcion(kOpcionKeepidle, ACE_INVALID_HANDLE, 5));

  EXPECT_EQ(-1, fijar_opcion(kOpcionSndbuf, ACE_INVALID_HANDLE, 5));
  // errno is checked straight after the failed call, before another call can overwrite it.
  EXPECT_EQ(EBADF, errno);
  // A failed read gives 0, so a caller cannot tell it from an option whose value is 0.
  EXPECT_EQ(0, leer_opcion(kOpcionSndbuf, ACE_INVALID_HANDLE));

  // A TCP option on a datagram socket is not supported there.
  const ACE_HANDLE udp = ACE_OS::socket(AF_INET, SOCK_DGRAM, 0);
  // Without a valid socket the next call would fail for its handle and not for the option, so the
  // test stops here.
  ASSERT_NE(ACE_INVALID_HANDLE, udp);
  EXPECT_EQ(-1, fijar_opcion(kOpcionNodelay, udp, 1));
  EXPECT_EQ(ENOTSUP, errno);
  // Nothing else owns this handle. The checks above are EXPECT, not ASSERT, so a failure there
  // still reaches the close.
  ACE_OS::closesocket(udp);
}

TEST_F(OpcionesTcp, PeerTextAndPort) {
  ACE_INET_Addr local;
  // The client's local address is what the server sees as its peer. The port is read from the
  // socket, as it is not known beforehand.
  ASSERT_EQ(0, par_.cliente().get_local_addr(local));
  EXPECT_EQ("Connection from 127.0.0.1:" + std::to_string(local.get_port_number()),
            texto_conexion(par_.servidor()));
  EXPECT_EQ(local.get_port_number(), puerto_remoto(par_.servidor()));

  // A stream never connected has no peer: the text falls back to a fixed word and the port to 0.
  ACE_SOCK_Stream suelto;
  EXPECT_EQ("Connection from (desconocido)", texto_conexion(suelto));
  EXPECT_EQ(0, puerto_remoto(suelto));
}

TEST(InterfazLocal, FirstInterfaceThatIsNotLoopbackIsKept) {
  prueba::EstadoPrueba prueba;
  const ACE_INET_Addr interfaces[] = {ACE_INET_Addr(static_cast<u_short>(0), "127.0.0.1"),
                                      ACE_INET_Addr(static_cast<u_short>(0), "192.168.1.10"),
                                      ACE_INET_Addr(static_cast<u_short>(0), "10.0.0.1")};
  ACE_INET_Addr elegida;
  // Order decides: entry 0 is loopback and skipped, entry 1 is kept, and entry 2 must not even
  // appear in the log, though it would also qualify.
  elegir_iflocal(interfaces, 3, elegida, prueba.estado().log);
  char texto[64];
  EXPECT_STREQ("192.168.1.10", elegida.get_host_addr(texto, sizeof texto));
  const std::string log = prueba.log();
  EXPECT_THAT(log, HasSubstr("obtener_iflocal::iniciar()=>ignorando if 0=127.0.0.1"));
  EXPECT_THAT(log, HasSubstr("obtener_iflocal::iniciar()=>guardando if 1=192.168.1.10"));
  EXPECT_THAT(log, Not(HasSubstr("10.0.0.1")));

  ACE_INET_Addr ninguna;
  // A count of 1 leaves only the loopback entry in view, so nothing is chosen and the address
  // still equals a default one.
  elegir_iflocal(interfaces, 1, ninguna, prueba.estado().log);
  EXPECT_EQ(ACE_INET_Addr(), ninguna);
}

TEST(InterfazLocal, TheMachineListIsWalkedWithoutKeepingLoopback) {
  prueba::EstadoPrueba prueba;
  // Starts from a made-up address so that a call that left its argument untouched would be
  // noticed. The test therefore needs a machine that does not itself use 10.9.9.9.
  ACE_INET_Addr direccion(static_cast<u_short>(0), "10.9.9.9");
  obtener_iflocal(direccion, prueba.estado());
  char texto[64];
  EXPECT_STRNE("10.9.9.9", direccion.get_host_addr(texto, sizeof texto));
  EXPECT_STRNE("127.0.0.1", direccion.get_host_addr(texto, sizeof texto));
}

}  // namespace
