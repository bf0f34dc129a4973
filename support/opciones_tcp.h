// opciones_tcp.h -- tuning of a connection's socket from the settings (buffer
// sizes, Nagle's algorithm, keep-alive timing), and the small questions asked
// of a connection: who the peer is and which local interface to use.
//
// Nothing here fails its caller: options are applied on a best-effort basis
// and every outcome shows in the log line of the call (level 10, agent log).
#ifndef KOR_SUPPORT_OPCIONES_TCP_H
#define KOR_SUPPORT_OPCIONES_TCP_H

#include <cstddef>
#include <string>

#include <ace/INET_Addr.h>
#include <ace/SOCK_Stream.h>

#include "control/st_wrk.h"

// Indexes of the option names (TCP_SNDBUF ... TCP_NODELAY), as taken by
// fijar_opcion and leer_opcion. TCP_KEEPIDLE, TCP_KEEPINTVL and TCP_KEEPCNT
// are the system's per-socket keep-alive options (seconds, seconds, probes),
// so the value a line reports as set is the one the socket holds.
enum IndiceOpcion : unsigned {
  kOpcionSndbuf = 0,
  kOpcionRcvbuf = 1,
  kOpcionKeepalive = 2,
  kOpcionKeepidle = 3,
  kOpcionKeepintvl = 4,
  kOpcionKeepcnt = 5,
  kOpcionNodelay = 6,
  kOpcionNinguna = 7,  // a name outside the table
};

// Applies the setting `opcion` of `seccion` to `handle` when it has a value,
// otherwise only reads the option; logs the request and the value the socket
// reports. Returns 0.
int SetTcpOption(ACE_HANDLE handle, const char* opcion, const char* seccion,
                 st_wrk& estado = st_wrk::instancia());

// Logs the setting `opcion` of `seccion` and the value the socket reports.
// Returns 0.
int GetTcpOption(ACE_HANDLE handle, const char* opcion, const char* seccion,
                 st_wrk& estado = st_wrk::instancia());

// Applies TCP_KEEPIDLE and TCP_KEEPINTVL of `seccion` (seconds) through
// fijar_keepalive and logs them with TCP_KEEPCNT, which SetTcpOption applies.
// Returns fijar_keepalive's result.
int SetKeepaliveOptions(ACE_HANDLE handle, const char* seccion, st_wrk& estado = st_wrk::instancia());

// Sets the option of index `indice` to `valor` and returns the value read
// back (the stack may round buffer sizes); -1 when the option is refused
// (errno set; ENOTSUP for an option the socket does not support); 0 for an
// index that applies nothing, or when the read-back fails.
int fijar_opcion(unsigned indice, ACE_HANDLE handle, int valor);

// The current value of the option of index `indice`; 0 when it cannot be
// read (errno set) or the index applies nothing.
int leer_opcion(unsigned indice, ACE_HANDLE handle);

// Switches keep-alive on with the first probe after `inactividad` seconds
// idle and then one every `intervalo` seconds. Returns 0, or -1 after
// writing the failure to standard output.
int fijar_keepalive(ACE_HANDLE handle, int inactividad, int intervalo);

// "Connection from " and the peer's numeric address and port.
std::string texto_conexion(const ACE_SOCK_Stream& stream);

// The peer's port in host order; 0 when the peer is unknown.
int puerto_remoto(const ACE_SOCK_Stream& stream);

// The peer's numeric address and port ("127.0.0.1:40512"); "-" when the
// peer is unknown.
std::string direccion_remota(const ACE_SOCK_Stream& stream);

// Stores in `direccion` the first local IP interface that is not 127.0.0.1,
// or a reset address when there is none. Returns `direccion`.
ACE_INET_Addr& obtener_iflocal(ACE_INET_Addr& direccion, st_wrk& estado = st_wrk::instancia());

// The choice obtener_iflocal makes, over a given list of interfaces.
ACE_INET_Addr& elegir_iflocal(const ACE_INET_Addr* interfaces, size_t cuantas, ACE_INET_Addr& direccion,
                              NUB::nubLog* log);

#endif  // KOR_SUPPORT_OPCIONES_TCP_H
