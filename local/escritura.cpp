// escritura.cpp -- writes to a local client.
#include "local/escritura.h"

#include <cerrno>

#include <ace/ACE.h>

#include "control/Trazas.h"
#include "platform/errores.h"
#include "platform/sockets.h"

namespace {

// One attempt: sends until every byte is out or a wait for room runs past
// `limite` (-1, errno the time-out) or the socket fails (-1, errno set).
// `*hechos` counts the bytes out, across attempts.
int un_intento(ACE_HANDLE handle, const char* datos, size_t largo, size_t* hechos,
               const ACE_Time_Value& limite) {
  while (*hechos < largo) {
    const ssize_t n = plataforma::enviar_sin_esperar(handle, datos + *hechos, largo - *hechos);
    if (n > 0) {
      *hechos += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) {
      errno = EPIPE;  // a send that takes nothing of a non-empty buffer
      return -1;
    }
    if (!plataforma::es_bloqueo(errno)) return -1;
    // Waits on readiness only; ETIME when the limit passes.
    if (ACE::handle_write_ready(handle, &limite) == -1) return -1;
  }
  return 0;
}

}  // namespace

Escritura escribir_cliente(ACE_HANDLE handle, const char* datos, size_t largo, const ACE_Time_Value& limite,
                           const Reintentos& reintentos, const char* nombre, const Trazas& trazas) {
  size_t hechos = 0;
  int intentos = 0;
  while (un_intento(handle, datos, largo, &hechos, limite) == -1) {
    const int guardado = errno;
    if (!plataforma::es_limite_tiempo(guardado) && !plataforma::es_bloqueo(guardado))
      return Escritura::fallida;
    ++intentos;
    trazas.trazar(reintentos.nivel, "%s=>TIMEOUT EN ESCRITURA ..REINTENTANDO\n", nombre);
    const bool parar = reintentos.parar != nullptr && reintentos.parar->load();
    if ((reintentos.maximo > 0 && intentos >= reintentos.maximo) || parar) {
      errno = guardado;
      return Escritura::agotada;
    }
  }
  return Escritura::completa;
}
