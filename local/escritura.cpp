// escritura.cpp -- writes to a local client.
#include "local/escritura.h"

#include <cerrno>

#include "control/Trazas.h"
#include "platform/errores.h"
#include "platform/sockets.h"

namespace {

// The attempts of one write: `enviar` goes on from `*hechos` until every byte
// is out or it fails.
template <typename Envio>
Escritura con_reintentos(Envio enviar, const Reintentos& reintentos, const char* nombre, const Trazas& trazas) {
  // Lives outside the loop so that a retry resumes: if 300 of 1000 bytes went out before the
  // time-out, the next attempt starts at byte 300.
  size_t hechos = 0;
  int intentos = 0;
  while (enviar(&hechos) == -1) {
    const int guardado = errno;
    // errno is saved first because tracing and parar may overwrite it. An abandoned wait counts as
    // neither a time-out nor a block, so it returns fallida here without a retry.
    if (!plataforma::es_limite_tiempo(guardado) && !plataforma::es_bloqueo(guardado))
      return Escritura::fallida;
    ++intentos;
    trazas.trazar(reintentos.nivel, "%s=>TIMEOUT EN ESCRITURA ..REINTENTANDO\n", nombre);
    const bool parar = reintentos.parar && reintentos.parar();
    // With maximo 3, the third time-out brings intentos to 3 and the write ends as agotada; with 0
    // the count never ends it. parar is asked even on the last attempt.
    if ((reintentos.maximo > 0 && intentos >= reintentos.maximo) || parar) {
      errno = guardado;
      return Escritura::agotada;
    }
  }
  return Escritura::completa;
}

}  // namespace

Escritura escribir_cliente(ACE_HANDLE handle, const char* datos, size_t largo, const ACE_Time_Value& limite,
                           const Reintentos& reintentos, const char* nombre, const Trazas& trazas) {
  return con_reintentos(
      [&](size_t* hechos) {
        return plataforma::enviar_todo(handle, datos, largo, hechos, &limite, reintentos.abandonar);
      },
      reintentos, nombre, trazas);
}

Escritura escribir_cliente_v(ACE_HANDLE handle, const plataforma::Trozo* trozos, int n,
                             const ACE_Time_Value& limite, const Reintentos& reintentos, const char* nombre,
                             const Trazas& trazas) {
  return con_reintentos(
      [&](size_t* hechos) {
        return plataforma::enviar_todo_v(handle, trozos, n, hechos, &limite, reintentos.abandonar);
      },
      reintentos, nombre, trazas);
}
