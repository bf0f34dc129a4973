// senales.h -- process-wide signal dispositions the agent relies on.
#ifndef KOR_PLATFORM_SENALES_H
#define KOR_PLATFORM_SENALES_H

namespace plataforma {

// A write to a socket whose peer has gone must fail with an error the writer
// can handle, never end the process (SIGPIPE on POSIX). Call once at start-up.
void ignorar_escritura_sin_lector();

using ManejadorReapertura = void (*)();

// From now on a request to reopen the log file (SIGUSR1 on POSIX, sent by
// logrotate or an operator after moving the file away) calls `manejador` on
// a thread of its own, never in the signal handler, so it may lock and write
// freely; one call per request (a reopen asked twice reopens twice, which
// loses nothing). Installing again replaces the handler. Returns 0, or -1
// with errno when the requests cannot be caught. Windows has no such
// signal: nothing is installed there, and 0 is returned.
int instalar_reapertura_log(ManejadorReapertura manejador);

}  // namespace plataforma

#endif  // KOR_PLATFORM_SENALES_H
