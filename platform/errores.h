// errores.h -- what a system error code means, asked by meaning, not by number.
//
// The socket layer, the message queues and the file system report the same
// conditions with different numbers on each platform; callers use these
// helpers so that no error number is written anywhere else.
#ifndef KOR_PLATFORM_ERRORES_H
#define KOR_PLATFORM_ERRORES_H

namespace plataforma {

// The operation would block, or a message queue's deadline passed.
bool es_bloqueo(int codigo);

// A socket operation ran out of the time limit it was given.
bool es_limite_tiempo(int codigo);

// A wait was given up on request (plataforma::Abandono, sockets.h).
bool es_abandono(int codigo);

// The transport itself timed out (no answer from the peer).
bool es_tiempo_agotado(int codigo);

// A message queue was deactivated while the caller waited on it.
bool es_cola_desactivada(int codigo);

// A socket option that the protocol or the socket does not support.
bool es_opcion_no_soportada(int codigo);

// A wait or a transfer was cut short by a signal; trying again is normal.
bool es_interrupcion(int codigo);

// The process or the system has no descriptor, or no socket memory, left
// for a new socket: an accept that fails so leaves its connection pending.
bool es_recurso_agotado(int codigo);

// A bind to an address that is none of this machine's.
bool es_direccion_ajena(int codigo);

// A bind to an address and port that another socket holds.
bool es_direccion_en_uso(int codigo);

// The system's last error code: the thread's last error where the platform
// keeps one apart from errno, errno otherwise.
int ultimo_error_sistema();

// Numeric id of the calling thread, as shown in log lines.
unsigned long numero_hilo();

// Numeric id of this process.
int numero_proceso();

}  // namespace plataforma

#endif  // KOR_PLATFORM_ERRORES_H
