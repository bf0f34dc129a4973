// sockets.cpp -- what the socket helpers share on every platform.
#include "platform/sockets.h"

#include <cerrno>

#include <ace/ACE.h>

#include "platform/errores.h"

namespace plataforma {

int enviar_todo_v(ACE_HANDLE handle, const Trozo* trozos, int n, size_t* hechos, const ACE_Time_Value* limite) {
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
    // Waits on readiness only; ETIME when the limit passes.
    if (ACE::handle_write_ready(handle, limite) == -1) return -1;
  }
  return 0;
}

int enviar_todo(ACE_HANDLE handle, const char* datos, size_t largo, size_t* hechos,
                const ACE_Time_Value* limite) {
  const Trozo trozo{datos, largo};
  return enviar_todo_v(handle, &trozo, 1, hechos, limite);
}

}  // namespace plataforma
