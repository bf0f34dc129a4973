// The Windows listener asks for exclusive use of its address, and not for
// address reuse: with reuse, another process asking for reuse too could bind
// the same port and be handed the clients. (Wine keeps a port from being
// bound twice whatever the options, so the socket's own options are what
// shows the fault there.)
#include "platform/escucha.h"

#include <winsock2.h>

#include <ace/INET_Addr.h>
#include <gtest/gtest.h>

namespace {

int opcion(ACE_HANDLE handle, int nombre) {
  int valor = -1;
  int largo = sizeof valor;
  if (::getsockopt(reinterpret_cast<SOCKET>(handle), SOL_SOCKET, nombre, reinterpret_cast<char*>(&valor),
                   &largo) == SOCKET_ERROR)
    return -1;
  return valor;
}

TEST(EscuchaWindowsTest, TheListeningSocketHasItsAddressForItselfAlone) {
  plataforma::SocketEscucha escucha;
  ASSERT_EQ(0, escucha.open(ACE_INET_Addr(static_cast<u_short>(0), "127.0.0.1"), 1));
  EXPECT_EQ(1, opcion(escucha.get_handle(), SO_EXCLUSIVEADDRUSE));
  EXPECT_EQ(0, opcion(escucha.get_handle(), SO_REUSEADDR));  // even when the caller asks for reuse
  escucha.close();
}

}  // namespace
