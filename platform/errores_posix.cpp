// errores_posix.cpp -- error meanings and ids on POSIX systems.
#include "platform/errores.h"

#include <cerrno>
#include <sys/syscall.h>
#include <unistd.h>

namespace plataforma {

bool es_bloqueo(int codigo) { return codigo == EWOULDBLOCK || codigo == EAGAIN; }

// ACE's socket wrappers report a time limit that ran out as ETIME.
bool es_limite_tiempo(int codigo) { return codigo == ETIME; }

bool es_abandono(int codigo) { return codigo == ECANCELED; }

bool es_tiempo_agotado(int codigo) { return codigo == ETIMEDOUT; }

bool es_cola_desactivada(int codigo) { return codigo == ESHUTDOWN; }

bool es_opcion_no_soportada(int codigo) { return codigo == ENOPROTOOPT || codigo == EOPNOTSUPP; }

bool es_interrupcion(int codigo) { return codigo == EINTR; }

bool es_direccion_ajena(int codigo) { return codigo == EADDRNOTAVAIL; }

bool es_direccion_en_uso(int codigo) { return codigo == EADDRINUSE; }

bool es_recurso_agotado(int codigo) {
  return codigo == EMFILE || codigo == ENFILE || codigo == ENOBUFS || codigo == ENOMEM;
}

int ultimo_error_sistema() { return errno; }

// Asked once per thread: every log line shows it, and a system call per line
// costs more than the rest of a line's hand-over. The agent never forks, so a
// thread keeps its number.
unsigned long numero_hilo() {
  thread_local const unsigned long t_hilo = static_cast<unsigned long>(::syscall(SYS_gettid));
  return t_hilo;
}

int numero_proceso() { return static_cast<int>(::getpid()); }

}  // namespace plataforma
