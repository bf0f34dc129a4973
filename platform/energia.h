// energia.h -- keeping the machine awake while the agent runs.
#ifndef KOR_PLATFORM_ENERGIA_H
#define KOR_PLATFORM_ENERGIA_H

namespace plataforma {

// Asks the system not to sleep for as long as this process runs. Where the
// system offers no such request per process (POSIX) this does nothing:
// keeping a server awake is the machine's configuration there.
void mantener_despierto();

}  // namespace plataforma

#endif  // KOR_PLATFORM_ENERGIA_H
