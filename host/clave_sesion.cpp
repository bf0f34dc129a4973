// clave_sesion.cpp -- deriving the session key.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1  // MD5 is what the host derives with
#include "host/clave_sesion.h"

#include <cstring>

#include <cryptopp/md5.h>
#include <cryptopp/misc.h>

void derivar_clave_sesion(const std::string& prefijo, const char* fecha, unsigned char* clave) {
  // The zero fill supplies the closing zero byte and pads a prefix shorter than 9 characters, so
  // the digest covers 16 bytes (9 + 6 + 1) whatever the prefix length.
  unsigned char entrada[9 + kLargoFechaSesion + 1] = {};
  std::memcpy(entrada, prefijo.data(), prefijo.size() < 9 ? prefijo.size() : 9);
  std::memcpy(entrada + 9, fecha, kLargoFechaSesion);
  CryptoPP::Weak::MD5 md5;
  unsigned char resumen[CryptoPP::Weak::MD5::DIGESTSIZE];
  md5.CalculateDigest(resumen, entrada, sizeof entrada);
  std::memcpy(clave, resumen, sizeof resumen);
  // MD5 yields 16 bytes; this second copy fills bytes 16 to 31 of the key.
  std::memcpy(clave + sizeof resumen, resumen, sizeof resumen);
  CryptoPP::SecureWipeArray(resumen, sizeof resumen);
  CryptoPP::SecureWipeArray(entrada, sizeof entrada);
}
