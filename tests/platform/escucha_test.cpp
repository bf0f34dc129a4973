// Tests of the listening socket: once it listens, no other socket on the
// machine takes its port, not even one asking for address reuse (which is
// how another process could be handed its clients on Windows); after it
// closes, the same port is listened on again at once.
#include "platform/escucha.h"

#include <string>

#include <ace/INET_Addr.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>
#include <gtest/gtest.h>

namespace {

class EscuchaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ACE_INET_Addr direccion(static_cast<u_short>(0), "127.0.0.1");
    ASSERT_EQ(0, escucha_.open(direccion));
    ASSERT_EQ(0, escucha_.get_local_addr(direccion));
    puerto_ = direccion.get_port_number();
  }
  void TearDown() override { escucha_.close(); }

  plataforma::SocketEscucha escucha_;
  u_short puerto_ = 0;
};

TEST_F(EscuchaTest, NoOtherSocketBindsTheListeningPort) {
  for (const char* intruso : {"127.0.0.1", "0.0.0.0"}) {
    for (int reutilizar : {0, 1}) {
      SCOPED_TRACE(std::string(intruso) + (reutilizar != 0 ? " with address reuse" : " without address reuse"));
      ACE_SOCK_Acceptor otro;
      EXPECT_EQ(-1, otro.open(ACE_INET_Addr(puerto_, intruso), reutilizar));
      otro.close();
    }
  }
}

TEST_F(EscuchaTest, AcceptsClientsAndListensAgainOnThePortOnceClosed) {
  ACE_SOCK_Stream cliente;
  ACE_SOCK_Stream servido;
  ACE_Time_Value limite(5);
  ACE_SOCK_Connector conector;
  ASSERT_EQ(0, conector.connect(cliente, ACE_INET_Addr(puerto_, "127.0.0.1"), &limite));
  limite = ACE_Time_Value(5);
  ASSERT_EQ(0, escucha_.accept(servido, nullptr, &limite));
  // The listener goes while its client stays, as while a connection serves
  // its one client; the accepted side closes first (TIME_WAIT on this side).
  ASSERT_EQ(0, escucha_.close());
  servido.close();
  cliente.close();
  EXPECT_EQ(0, escucha_.open(ACE_INET_Addr(puerto_, "127.0.0.1")));
}

}  // namespace
