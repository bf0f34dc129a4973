// sockets.h -- the few socket queries and settings that ACE does not wrap
// alike on every platform: bytes pending on a socket, keep-alive timing,
// sends (plain or gathered) that never change the socket's blocking mode
// and that can be given up while they wait, and the number a handle shows
// in log lines.
#ifndef KOR_PLATFORM_SOCKETS_H
#define KOR_PLATFORM_SOCKETS_H

#include <cstddef>
#include <cstdint>
#include <functional>

#include <ace/config-lite.h>              // ACE_HANDLE
#include <ace/os_include/sys/os_types.h>  // ssize_t

class ACE_Time_Value;

namespace plataforma {

// The handle as log lines print it ("HANDLE=%d"): a descriptor on POSIX, a
// pointer-sized SOCKET on Windows, whose value fits in an int.
inline int numero_handle(ACE_HANDLE handle) { return (int)(intptr_t)handle; }  // NOLINT: int or pointer

// Stores in *n how many received bytes are waiting to be read on `handle`.
// Returns 0, or -1 with errno set (and *n untouched).
int bytes_pendientes(ACE_HANDLE handle, int* n);

// Receives into `destino` what the socket holds now, at most `largo` bytes
// (1 or more), without waiting and without changing the socket's blocking
// mode. Returns the bytes received, 0 when the peer has closed, or -1 with
// errno set (es_bloqueo when nothing is there yet).
ssize_t recibir_sin_esperar(ACE_HANDLE handle, char* destino, size_t largo);

// Sets the integer option `nombre` of level `nivel` on `handle`. Returns 0,
// or -1 with errno set: ENOTSUP for an option the socket or its protocol does
// not support, the system's own error otherwise.
int fijar_opcion_entera(ACE_HANDLE handle, int nivel, int nombre, int valor);

// What the system reports back about the keep-alive it applied; zero where
// it reports nothing.
struct EstadoKeepalive {
  int activo = 0;
  int tiempo = 0;
  int intervalo = 0;
};

// Switches keep-alive on for `handle`: the first probe after `inactividad`
// seconds without traffic, then one every `intervalo` seconds. The number of
// probes is left as the system has it. Returns 0, or -1 with errno set;
// `salida` (may be null) receives what the system reported.
int activar_keepalive(ACE_HANDLE handle, int inactividad, int intervalo, EstadoKeepalive* salida);

// The keep-alive options one by one: `cual` 0 the idle time, 1 the interval
// (both seconds), 2 the probe count. Sets *nivel and *nombre to the socket
// option that holds it; false where the system has none.
bool opcion_keepalive(int cual, int* nivel, int* nombre);

// Sends what the socket takes at once of the `largo` bytes at `datos`,
// without waiting and without changing the socket's blocking mode: another
// thread may be reading the same socket and rely on that mode (ACE's timed
// sends switch it for as long as they wait). A peer that has gone gives an
// error, never a signal. Returns the bytes taken (1 or more), or -1 with
// errno set (es_bloqueo when there is no room now).
ssize_t enviar_sin_esperar(ACE_HANDLE handle, const char* datos, size_t largo);

// Asked by a send that waits for room, before the wait and at least every
// tenth of a second during it: true gives the send up at once (the session
// it belongs to has ended, or the agent is stopping), whatever time limit
// it has left. An empty one is never asked.
using Abandono = std::function<bool()>;

// Sends the `largo` bytes at `datos` through enviar_sin_esperar, so the
// socket's blocking mode is never changed, waiting for room at most `limite`
// each time the socket is full (null: for as long as it takes). `*hechos`
// counts the bytes sent and is where the send starts, so a caller may go on
// after a time-out without sending a byte twice. Returns 0 once every byte
// is out; -1 with errno set: es_limite_tiempo when a wait ran out,
// es_abandono when `abandonar` gave the send up, the socket's error
// otherwise.
int enviar_todo(ACE_HANDLE handle, const char* datos, size_t largo, size_t* hechos,
                const ACE_Time_Value* limite, const Abandono& abandonar = Abandono());

// One piece of a gathered send.
struct Trozo {
  const char* datos;
  size_t largo;
};

// As enviar_sin_esperar, for the `n` pieces at `trozos` taken as one run of
// bytes, in order: one gathered send of as many pieces as one call takes (up
// to 64 on POSIX; on Windows those that fit in its one segment), so that a
// caller with many small pieces makes one call where it would make one per
// piece. Returns the bytes taken from the start of the run (1 or more; 0
// when every piece is empty), or -1 with errno set.
ssize_t enviar_sin_esperar_v(ACE_HANDLE handle, const Trozo* trozos, int n);

// As enviar_todo, for the `n` pieces at `trozos` taken as one run of bytes:
// `*hechos` counts the bytes of the run sent and is where the send starts.
int enviar_todo_v(ACE_HANDLE handle, const Trozo* trozos, int n, size_t* hechos, const ACE_Time_Value* limite,
                  const Abandono& abandonar = Abandono());

// Ends the reading side of `handle`: a read another thread is blocked in
// returns (end of data or an error), and so does every later read. Sends
// are left alone on POSIX; on Windows a send pending at that moment fails
// too, so call it only when the connection is ending. Returns 0, or -1 with
// errno set.
int cortar_lectura(ACE_HANDLE handle);

}  // namespace plataforma

#endif  // KOR_PLATFORM_SOCKETS_H
