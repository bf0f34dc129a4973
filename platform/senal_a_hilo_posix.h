// senal_a_hilo_posix.h -- signals turned into calls on a watcher thread, for
// the POSIX side of the platform layer: the signal handler only writes a
// byte to a pipe (the one thing it may safely do); a thread of its own reads
// it and calls the handler, which may then lock and write freely.
#ifndef KOR_PLATFORM_SENAL_A_HILO_POSIX_H
#define KOR_PLATFORM_SENAL_A_HILO_POSIX_H

#include <atomic>
#include <initializer_list>

namespace plataforma {

using AvisoSenal = void (*)();

// From now on each of `senales` calls the handler `*aviso` holds at that
// moment (none: nothing is called), once per signal received; while the
// pipe is full further signals are dropped, the calls already pending being
// what they would ask for. Each call makes a pipe and a thread that live as
// long as the process. Returns 0, or -1 with errno set.
int senales_a_hilo(std::initializer_list<int> senales, const std::atomic<AvisoSenal>* aviso);

}  // namespace plataforma

#endif  // KOR_PLATFORM_SENAL_A_HILO_POSIX_H
