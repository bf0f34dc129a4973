// escucha.cpp -- opening the listening socket: what both platforms share.
#include "platform/escucha.h"

#include <ace/OS_NS_errno.h>

namespace plataforma {

// Creates the socket unbound, reserves its address, then has shared_open bind it and listen; the
// reservation must come before the bind to take effect.
int SocketEscucha::open(const ACE_Addr& local, int, int protocol_family, int backlog, int protocol,
                        int ipv6_only) {
  if (protocol_family == PF_UNSPEC) protocol_family = local.get_type();
  if (ACE_SOCK::open(SOCK_STREAM, protocol_family, protocol, 0) == -1) return -1;
  if (reservar_direccion(get_handle()) == -1) {
    // close() may change errno, so the reservation's error is kept across it.
    const int error = errno;
    close();
    errno = error;
    return -1;
  }
  return shared_open(local, protocol_family, backlog, ipv6_only);
}

}  // namespace plataforma
