// entorno.h -- setting and removing the process's environment variables,
// so that getenv (and the programs it starts) see the change.
#ifndef KOR_PLATFORM_ENTORNO_H
#define KOR_PLATFORM_ENTORNO_H

namespace plataforma {

// Sets `nombre` to `valor`, replacing any value. 0, or -1 with errno set.
int fijar_variable_entorno(const char* nombre, const char* valor);

// Removes `nombre` from the environment (nothing to do when it is not
// there). 0, or -1 with errno set.
int quitar_variable_entorno(const char* nombre);

}  // namespace plataforma

#endif  // KOR_PLATFORM_ENTORNO_H
