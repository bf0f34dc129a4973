// escritura.h -- writes to a local client with a time limit on each wait
// for room, and retries that go on where the previous attempt stopped.
#ifndef KOR_LOCAL_ESCRITURA_H
#define KOR_LOCAL_ESCRITURA_H

#include <cstddef>
#include <functional>

#include <ace/Time_Value.h>

#include "platform/sockets.h"

class Trazas;

enum class Escritura {
  completa,  // every byte went out
  agotada,   // the attempts ran out on time-outs (errno: the time-out)
  fallida,   // the socket failed (errno tells why)
};

struct Reintentos {
  int maximo = 0;  // attempts in all; 0: as many as it takes
  int nivel = 0;   // level of the "TIMEOUT EN ESCRITURA ..REINTENTANDO" line
  // Asked after every time-out: true ends the retries (a HANGUP waits
  // behind a client that does not read), and the write is then agotada.
  // May be empty.
  std::function<bool()> parar;
  // Asked while a wait for room lasts (plataforma::Abandono): true gives
  // the write up at once, as fallida with errno es_abandono (the agent is
  // stopping, or the session has ended). May be empty.
  plataforma::Abandono abandonar;
};

// Writes the `largo` bytes at `datos` to `handle`. An attempt ends with a
// time-out when the socket has had no room for `limite`; that is logged
// under `nombre` as "%s=>TIMEOUT EN ESCRITURA ..REINTENTANDO\n" through
// `trazas` and the next attempt continues after the bytes already written,
// so no byte reaches the client twice. The socket's blocking mode is never
// changed: the local reader reads the same socket at the same time and
// relies on it.
Escritura escribir_cliente(ACE_HANDLE handle, const char* datos, size_t largo, const ACE_Time_Value& limite,
                           const Reintentos& reintentos, const char* nombre, const Trazas& trazas);

// As escribir_cliente, for the `n` pieces at `trozos` written as one run of
// bytes in gathered sends.
Escritura escribir_cliente_v(ACE_HANDLE handle, const plataforma::Trozo* trozos, int n,
                             const ACE_Time_Value& limite, const Reintentos& reintentos, const char* nombre,
                             const Trazas& trazas);

#endif  // KOR_LOCAL_ESCRITURA_H
