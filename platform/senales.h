// senales.h -- process-wide signal dispositions the agent relies on.
#ifndef KOR_PLATFORM_SENALES_H
#define KOR_PLATFORM_SENALES_H

namespace plataforma {

// A write to a socket whose peer has gone must fail with an error the writer
// can handle, never end the process (SIGPIPE on POSIX). Call once at start-up.
void ignorar_escritura_sin_lector();

}  // namespace plataforma

#endif  // KOR_PLATFORM_SENALES_H
