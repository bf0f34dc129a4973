// escucha.h -- the listening socket of a local connection, whose address is
// its own: no other socket on the machine may bind it and take its clients.
#ifndef KOR_PLATFORM_ESCUCHA_H
#define KOR_PLATFORM_ESCUCHA_H

#include <ace/SOCK_Acceptor.h>

namespace plataforma {

// Reserves the address of `handle` (a socket not yet bound) for it. On
// Windows that is exclusive use (SO_EXCLUSIVEADDRUSE): with plain address
// reuse another process could bind the same port and be handed the clients.
// On POSIX it is address reuse (SO_REUSEADDR): a listening port is never
// shared there, and a restart binds at once despite connections of an
// earlier run in TIME_WAIT. Returns 0, or -1 with errno set.
int reservar_direccion(ACE_HANDLE handle);

// ACE's acceptor socket, its address reserved as above before it is bound.
// Takes the place of ACE_SOCK_Acceptor as an ACE_Acceptor's peer acceptor.
class SocketEscucha : public ACE_SOCK_Acceptor {
 public:
  // As ACE_SOCK_Acceptor::open, with `reuse_addr` ignored: the address is
  // always reserved with reservar_direccion. 0, or -1 with errno set (the
  // socket is then closed).
  int open(const ACE_Addr& local, int reuse_addr = 0, int protocol_family = PF_UNSPEC,
           int backlog = ACE_DEFAULT_BACKLOG, int protocol = 0, int ipv6_only = 0);
};

}  // namespace plataforma

#endif  // KOR_PLATFORM_ESCUCHA_H
