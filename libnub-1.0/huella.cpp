// huella.cpp -- key fingerprints for logs.
#include "libnub-1.0/huella.h"

#include <cstdio>

#include <cryptopp/sha.h>

#include "libnub-1.0/nubLog.h"

namespace NUB {

// Reduces a key to its length and the start of its SHA-256 digest, the form in which volcar_clave
// logs it. A null key is hashed as empty input.
std::string huella_clave(const void* clave, size_t largo) {
  CryptoPP::byte resumen[CryptoPP::SHA256::DIGESTSIZE];
  CryptoPP::SHA256().CalculateDigest(resumen, static_cast<const CryptoPP::byte*>(clave), clave ? largo : 0);
  // The longest result takes 48 characters: 4, 20 digits, 8 and 16.
  char texto[64];
  int n = std::snprintf(texto, sizeof texto, "len=%zu sha256=", largo);
  for (size_t i = 0; i < 8; ++i)
    n += std::snprintf(texto + n, sizeof texto - static_cast<size_t>(n), "%02x", resumen[i]);
  return std::string(texto, static_cast<size_t>(n));
}

void volcar_clave(nubLog* log, int nivel, const void* clave, size_t largo) {
  // Checked first so that no digest is computed for a disabled level.
  if (log == nullptr || nivel > log->nivel()) return;
  log->log(nivel, "clave %s\n", huella_clave(clave, largo).c_str());
}

}  // namespace NUB
