// GenerateRSAKeyBin.h -- a fresh RSA key pair as DER texts.
#ifndef KOR_LIBNUB_GENERATERSAKEYBIN_H
#define KOR_LIBNUB_GENERATERSAKEYBIN_H

#include <string>

namespace NUB {

// Generates an RSA key pair of `bits` bits (public exponent 17) from the
// operating system's randomness and APPENDS the private key, DER PKCS #8
// PrivateKeyInfo, to `privada` and the public key, DER X.509
// SubjectPublicKeyInfo, to `publica` (neither is cleared first). `semilla`
// is not read. Returns 0, or -1 after one time-stamped line on standard
// error (then neither text changed). Takes no lock: callers that share the
// texts serialise their calls.
int GenerateRSAKeyBin(std::string& privada, std::string& publica, const char* semilla, int bits);

}  // namespace NUB

#endif  // KOR_LIBNUB_GENERATERSAKEYBIN_H
