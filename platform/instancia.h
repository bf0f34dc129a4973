// instancia.h -- one agent per installation root: a lock on the root that
// the running agent holds for as long as its process lives.
#ifndef KOR_PLATFORM_INSTANCIA_H
#define KOR_PLATFORM_INSTANCIA_H

#include <string>

namespace plataforma {

enum class ResultadoRaiz {
  tomada,      // this process holds the root now (or held it already)
  ocupada,     // another running process holds it
  sin_bloqueo  // the lock could not be tried (errno says why); nothing holds it
};

// Takes the root `raiz` for this process without waiting, and keeps it until
// the process ends: the system releases it then, however the process ends.
// Nothing is written in the root. A process holds one root at a time: taking
// another one gives the previous one up. When the root is `ocupada`,
// *pid_dueno is the holder's process id where the system tells it, 0
// otherwise. On POSIX the lock is flock(2) on the root directory itself; on
// Windows a named mutex in the session's namespace whose name comes from the
// root's normalised absolute path.
ResultadoRaiz tomar_raiz(const std::string& raiz, long* pid_dueno);

}  // namespace plataforma

#endif  // KOR_PLATFORM_INSTANCIA_H
