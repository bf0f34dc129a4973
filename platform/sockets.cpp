// sockets.cpp -- what the socket helpers share on every platform.
#include "platform/sockets.h"

#include <cerrno>

#include <ace/ACE.h>
#include <ace/Monotonic_Time_Policy.h>

#include "platform/errores.h"

namespace plataforma {

namespace {

// The longest a send waits for room without asking its Abandono.
const ACE_Time_Value kTramoAbandono(0, 100000);

ACE_Time_Value ahora() { return ACE_Monotonic_Time_Policy()(); }

// Waits until `handle` has room for a send, at most `limite` (null: for as
// long as it takes). 0, or -1 with errno: ETIME when the limit passed,
// ECANCELED when `abandonar` answered true. Without an Abandono it is one
// wait; with one, a wait in slices with the question before each.
int esperar_espacio(ACE_HANDLE handle, const ACE_Time_Value* limite, const Abandono& abandonar) {
  if (!abandonar) return ACE::handle_write_ready(handle, limite) == -1 ? -1 : 0;
  const ACE_Time_Value fin = limite != nullptr ? ahora() + *limite : ACE_Time_Value::zero;
  for (;;) {
    if (abandonar()) {
      errno = ECANCELED;
      return -1;
    }
    ACE_Time_Value tramo = kTramoAbandono;
    if (limite != nullptr) {
      const ACE_Time_Value momento = ahora();
      if (momento >= fin) {
        errno = ETIME;
        return -1;
      }
      if (fin - momento < tramo) tramo = fin - momento;
    }
    if (ACE::handle_write_ready(handle, &tramo) != -1) return 0;
    if (!es_limite_tiempo(errno)) return -1;
  }
}

}  // namespace

int enviar_todo_v(ACE_HANDLE handle, const Trozo* trozos, int n, size_t* hechos, const ACE_Time_Value* limite,
                  const Abandono& abandonar) {
  // The piece where the bytes not yet sent start, and how far into it.
  int indice = 0;
  size_t dentro = *hechos;
  while (indice < n && dentro >= trozos[indice].largo) dentro -= trozos[indice++].largo;
  while (indice < n) {
    ssize_t enviados;
    if (dentro > 0) {
      // The rest of a piece cut short goes alone, then the gathering resumes.
      enviados = enviar_sin_esperar(handle, trozos[indice].datos + dentro, trozos[indice].largo - dentro);
    } else {
      enviados = enviar_sin_esperar_v(handle, trozos + indice, n - indice);
    }
    if (enviados > 0) {
      *hechos += static_cast<size_t>(enviados);
      dentro += static_cast<size_t>(enviados);
      while (indice < n && dentro >= trozos[indice].largo) dentro -= trozos[indice++].largo;
      continue;
    }
    if (enviados == 0) {
      errno = EPIPE;  // a send that takes nothing of a non-empty run
      return -1;
    }
    if (!es_bloqueo(errno)) return -1;
    // Waits on readiness only.
    if (esperar_espacio(handle, limite, abandonar) == -1) return -1;
  }
  return 0;
}

int enviar_todo(ACE_HANDLE handle, const char* datos, size_t largo, size_t* hechos, const ACE_Time_Value* limite,
                const Abandono& abandonar) {
  const Trozo trozo{datos, largo};
  return enviar_todo_v(handle, &trozo, 1, hechos, limite, abandonar);
}

}  // namespace plataforma
