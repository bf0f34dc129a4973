// clave_local.h -- the session key handed to a local task's own cipher.
#ifndef KOR_LOCAL_CLAVE_LOCAL_H
#define KOR_LOCAL_CLAVE_LOCAL_H

#include <functional>

#include <ace/Time_Value.h>

#include "control/st_wrk.h"
#include "libnub-1.0/Cifrado_Pool.h"

// Waits until the host reader has derived the session key, looking every
// `intervalo` (each look logs the key's state, as length and fingerprint,
// at level 400 and "comparacion %d" at `nivel_comparacion`), then gives
// `pool` the agent log and installs the key as the key of cipher '3'. The
// key bytes themselves are never logged. Returns false, installing nothing,
// when `parar` answers true first.
bool instalar_clave_sesion(NUB::Cifrado_Pool& pool, st_wrk& estado, const char* nombre, int nivel_comparacion,
                           const ACE_Time_Value& intervalo, const std::function<bool()>& parar);

#endif  // KOR_LOCAL_CLAVE_LOCAL_H
