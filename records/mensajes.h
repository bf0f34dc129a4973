// mensajes.h -- the messages tasks exchange through their queues: kinds,
// construction, enqueueing with the three time limits, the queues' water
// marks and the dump used on error paths.
//
// A message is an ACE_Message_Block whose type is its kind. A data message
// holds one unit between its read and write positions (below the level that
// logs each record, where nothing tells one record from another, it may hold
// the units of one receive one after another); status messages carry no
// data. After a successful enqueue the queue, then the
// receiver, owns the message; after a failed one the sender still does.
#ifndef KOR_RECORDS_MENSAJES_H
#define KOR_RECORDS_MENSAJES_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include <ace/Message_Block.h>

#include "control/st_wrk.h"
#include "platform/sockets.h"
#include "records/cola.h"

class MetricasConexion;

using TipoMensaje = ACE_Message_Block::ACE_Message_Type;

// Kinds. The status kinds lie above ACE's user base.
const TipoMensaje DATOS = ACE_Message_Block::MB_DATA;
const TipoMensaje HANGUP = ACE_Message_Block::MB_HANGUP;
const TipoMensaje READERERROR = ACE_Message_Block::MB_USER + 0x01;
const TipoMensaje WRITERERROR = ACE_Message_Block::MB_USER + 0x02;
const TipoMensaje HOSTREADERERROR = ACE_Message_Block::MB_USER + 0x04;

// Owns a message until it is handed to a queue; release() frees the whole
// continuation chain, which delete would not.
struct MbRelease {
  void operator()(ACE_Message_Block* mb) const { ACE_Message_Block::release(mb); }
};
using MbPtr = std::unique_ptr<ACE_Message_Block, MbRelease>;

// A data message holding a copy of the `largo` bytes at `datos`.
// Throws std::bad_alloc when the message or its buffer cannot be had.
MbPtr crear_mensaje(const char* datos, size_t largo);

// A data message holding copies of the `n` pieces at `trozos`, one after
// another. Throws std::bad_alloc.
MbPtr crear_mensaje(const plataforma::Trozo* trozos, size_t n);

// The direct send of a producer that holds the turn of `cola` (tomar_turno
// gave it `handle`): the `n` pieces at `unidades` go to the socket as far as
// it takes them without waiting (the pieces are advanced past what went),
// and the turn goes back with the rest as one message at the head of the
// queue. Should that message not be had, a piece begun on the socket is
// finished first, waiting for room at most `limite` (null: no limit) unless
// `abandonar` gives up (a cut unit would break the framing of all that
// follows), the turn goes back without the rest and std::bad_alloc is
// thrown. A socket that fails takes nothing: its error is left to the
// taker, whose send of the rest meets it.
// `sello` is the units' receipt: the rest's message is stamped with it (the
// units not wholly sent), and the latency of those wholly sent counts on
// `metricas` (null: none) in direction `sentido`.
void enviar_con_turno(ColaSesion& cola, ACE_HANDLE handle, plataforma::Trozo* unidades, size_t n,
                      const ACE_Time_Value* limite, const plataforma::Abandono& abandonar,
                      uint64_t recibido = 0, MetricasConexion* metricas = nullptr, int sentido = 0);

// When a data message's bytes were received (reloj_ns) and how many records
// they hold, for the latency of their send. Only messages made by
// crear_mensaje carry one; any other reads as unstamped (registros 0).
struct Sello {
  uint64_t recibido = 0;
  uint64_t registros = 0;
};
void sellar(ACE_Message_Block* mb, uint64_t recibido, uint64_t registros);
Sello sello_de(const ACE_Message_Block* mb);

// A status message of kind `tipo`, with no data buffer. Throws std::bad_alloc.
MbPtr crear_estado(TipoMensaje tipo);

// The time limit of an enqueue on a full queue.
enum class LimiteCola {
  ninguno,  // wait for room, or until the queue is deactivated or pulsed
  cero,     // fail at once
  plazo,    // wait until now + the given seconds, then fail
};

// Puts `mb` at the tail of `cola`. On success the queue takes the message
// (`mb` becomes empty) and the result is the number of messages queued; on
// failure the result is -1, `mb` still holds the message and errno tells why:
// plataforma::es_bloqueo (the queue stayed full: zero limit or deadline
// passed) or plataforma::es_cola_desactivada (deactivated or pulsed).
int encolar(Cola& cola, MbPtr& mb, LimiteCola limite, int segundos = 0);

// Puts `mb` at the tail of `cola`, waiting for room at most `segundos` (0 or
// less: for as long as it takes) and giving up as soon as `parar` answers
// true, which it asks before it waits and every 100 ms while the queue
// stays full. Result and
// ownership as encolar; a wait given up or run out fails with errno
// plataforma::es_bloqueo.
int encolar_atento(Cola& cola, MbPtr& mb, int segundos, const std::function<bool()>& parar);

// Applies HOST_QUEUE_BUFFER_HIGH and HOST_QUEUE_BUFFER_LOW of `seccion` to
// `cola` when the high value is above 0 (otherwise the marks stay as they
// are), then logs the marks in force under `nombre`.
void aplicar_marcas(Cola& cola, const char* nombre, const char* seccion,
                    st_wrk& estado = st_wrk::instancia());

// Logs at `nivel` the total length and the kind of the message chain `mb`
// (under `nombre`, which may be null) and dumps the bytes of every message of
// the chain, the first `maximo` of them at most. Neither changes nor
// releases it.
void volcar_mensaje(const ACE_Message_Block* mb, const char* nombre, int nivel,
                    NUB::nubLog* log = st_wrk::instancia().log, size_t maximo = static_cast<size_t>(-1));

#endif  // KOR_RECORDS_MENSAJES_H
