// lectores.h -- the two socket readers: REGKOR_Read takes in one receive
// whatever a socket has pending; REG_ReadFix reads exactly one unit from a
// Fix-kind socket.
//
// Both are reentrant: each task calls them on its own socket from its own
// thread. They log through the agent state's log and skip their lines when
// it has none.
#ifndef KOR_RECORDS_LECTORES_H
#define KOR_RECORDS_LECTORES_H

#include <ace/SOCK_Stream.h>
#include <ace/Time_Value.h>

#include "control/st_wrk.h"

// Result of REGKOR_Read when the time limit ran out or the socket would
// block: the caller calls again.
const int kReintentar = -2;

// One receive into `destino`, which has room for `libre` bytes (at least 1):
// as many bytes as `*socket` reports pending, at most `libre`, and 5 when it
// reports none (below log level 75, where no line tells how many were asked
// for: what the socket holds, at most `libre`, taken without waiting, or,
// when it holds nothing, 5 waited for and what came with them). Returns (and stores in `*leidos`) the bytes received, except
// 1 when they begin with a heartbeat; 0 when the peer closed; kReintentar on
// a time-out or a would-block; another negative value on a failed receive.
// The receive waits at most `limite` (relative; null for no limit) unless
// `sin_limite` is set. `nombre` starts every log line. `recibidos`, when
// given, receives the number of bytes actually received (including those
// after a heartbeat, which the result 1 does not count).
int REGKOR_Read(char* destino, int libre, ACE_HANDLE* socket, int* leidos, const ACE_Time_Value* limite,
                const char* nombre, bool sin_limite, st_wrk& estado = st_wrk::instancia(),
                int* recibidos = nullptr);

// Reads one unit (a FIX message or a block) into `buffer`, which holds
// kMaxFix bytes: first its 20-byte head, waiting at most
// `limite_cabecera` for each part of it (null: no limit) and waiting again
// as long as the head read times out; then the rest, waiting at most
// 5 x TIMEOUT seconds of `seccion` (30 seconds when TIMEOUT is 0 or less).
// Returns (and stores in `*largo`) the unit's size, 20 to 9993; 0 when the
// peer closed before a head arrived; -1 with errno EILSEQ for a size out of
// range or a block whose length field is not 4 EBCDIC digits (logged as a
// damaged unit);
// otherwise the failing read's result. `*es_bloque` is 1 when byte 4 of the
// unit is 1.
int REG_ReadFix(char* buffer, ACE_SOCK_Stream& stream, const ACE_Time_Value* limite_cabecera, int* es_bloque,
                int* largo, const char* nombre, const char* seccion, st_wrk& estado = st_wrk::instancia());

// The level-0 line of a damaged unit that ends a session: the task's
// `nombre`, the unit's offset in the bytes being cut (`indice`) and its head
// in hexadecimal, the first 5 of the `disponibles` bytes at `cabeza`.
void avisar_unidad_danada(st_wrk& estado, const char* nombre, int indice, const char* cabeza, int disponibles);

#endif  // KOR_RECORDS_LECTORES_H
