// sockets.cpp -- what the socket helpers share on every platform.
#include "platform/sockets.h"

#include <cerrno>

#include <ace/ACE.h>

#include "platform/errores.h"

namespace plataforma {

int enviar_todo(ACE_HANDLE handle, const char* datos, size_t largo, size_t* hechos,
                const ACE_Time_Value* limite) {
  while (*hechos < largo) {
    const ssize_t n = enviar_sin_esperar(handle, datos + *hechos, largo - *hechos);
    if (n > 0) {
      *hechos += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) {
      errno = EPIPE;  // a send that takes nothing of a non-empty buffer
      return -1;
    }
    if (!es_bloqueo(errno)) return -1;
    // Waits on readiness only; ETIME when the limit passes.
    if (ACE::handle_write_ready(handle, limite) == -1) return -1;
  }
  return 0;
}

}  // namespace plataforma
