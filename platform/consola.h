// consola.h -- stop requests typed at the console (Ctrl+C and the like) when
// the agent runs in console mode.
#ifndef KOR_PLATFORM_CONSOLA_H
#define KOR_PLATFORM_CONSOLA_H

namespace plataforma {

using ManejadorConsola = void (*)();

// From now on every console stop event calls `manejador` on a thread that is
// not the interrupted one (so it may log, lock and notify freely), and the
// process is not ended by the event itself. On POSIX the events are SIGINT
// (Ctrl+C), SIGTERM and SIGHUP (terminal closed); each one calls the handler
// once. Installing again replaces the handler. Returns 0, or -1 when the
// events cannot be caught (they then keep their default effect).
int instalar_manejador_consola(ManejadorConsola manejador);

}  // namespace plataforma

#endif  // KOR_PLATFORM_CONSOLA_H
