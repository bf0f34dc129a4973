// huella.h -- what may be logged of a key instead of its bytes: its length
// and a short SHA-256 fingerprint.
#ifndef KOR_LIBNUB_HUELLA_H
#define KOR_LIBNUB_HUELLA_H

#include <cstddef>
#include <string>

namespace NUB {

class nubLog;

// "len=<n> sha256=<first 8 bytes of the SHA-256 of the key, lower-case hex>".
// Enough to tell two keys apart in a log, useless for recovering either.
std::string huella_clave(const void* clave, size_t largo);

// Where a trace would dump key bytes: writes "clave <huella_clave>" at
// `nivel` instead, when the log exists and the level is enabled.
void volcar_clave(nubLog* log, int nivel, const void* clave, size_t largo);

}  // namespace NUB

#endif  // KOR_LIBNUB_HUELLA_H
