// sockets.h -- the few socket queries and settings that ACE does not wrap
// alike on every platform: bytes pending on a socket and keep-alive timing.
#ifndef KOR_PLATFORM_SOCKETS_H
#define KOR_PLATFORM_SOCKETS_H

#include <ace/config-lite.h>  // ACE_HANDLE

namespace plataforma {

// Stores in *n how many received bytes are waiting to be read on `handle`.
// Returns 0, or -1 with errno set (and *n untouched).
int bytes_pendientes(ACE_HANDLE handle, int* n);

// Sets the integer option `nombre` of level `nivel` on `handle`. Returns 0,
// or -1 with errno set: ENOTSUP for an option the socket or its protocol does
// not support, the system's own error otherwise.
int fijar_opcion_entera(ACE_HANDLE handle, int nivel, int nombre, int valor);

// What the system reports back about the keep-alive it applied; zero where
// it reports nothing.
struct EstadoKeepalive {
  int activo = 0;
  int tiempo = 0;
  int intervalo = 0;
};

// Switches keep-alive on for `handle`: the first probe after `inactividad`
// seconds without traffic, then one every `intervalo` seconds. The number of
// probes is left as the system has it. Returns 0, or -1 with errno set;
// `salida` (may be null) receives what the system reported.
int activar_keepalive(ACE_HANDLE handle, int inactividad, int intervalo, EstadoKeepalive* salida);

}  // namespace plataforma

#endif  // KOR_PLATFORM_SOCKETS_H
