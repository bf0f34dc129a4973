// GenerateRSAKeyBin.cpp -- RSA key-pair generation with Crypto++.
#include "libnub-1.0/GenerateRSAKeyBin.h"

#include <exception>

#include <cryptopp/filters.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>

#include "libnub-1.0/codec_comun.h"

namespace NUB {

// Generates an RSA key pair with Crypto++ and encodes both halves as DER. The encodings are built
// in local strings and appended to the caller's only when both are complete, so a failure while
// generating or saving leaves the outputs alone. A guard wipes the local private encoding on every
// way out.
int GenerateRSAKeyBin(std::string& privada, std::string& publica, const char* /*semilla*/, int bits) {
  std::string der_privada;
  const codec::BorrarAlSalir borrar(der_privada);  // private key bytes
  try {
    // A negative size would wrap to an enormous one and never finish.
    if (bits < 16 || bits > 16384) throw CryptoPP::InvalidArgument("GenerateRSAKeyBin: modulo no soportado");
    CryptoPP::AutoSeededRandomPool azar(false, 32);
    CryptoPP::InvertibleRSAFunction par;
    par.GenerateRandomWithKeySize(azar, static_cast<unsigned int>(bits));

    std::string der_publica;
    CryptoPP::StringSink sumidero_privada(der_privada);
    par.Save(sumidero_privada);
    CryptoPP::RSAFunction solo_publica;
    // A separate object holding just modulus and exponent makes Save write the public structure
    // without the private members.
    solo_publica.Initialize(par.GetModulus(), par.GetPublicExponent());
    CryptoPP::StringSink sumidero_publica(der_publica);
    solo_publica.Save(sumidero_publica);

    privada.append(der_privada);
    publica.append(der_publica);
    return 0;
  } catch (const std::exception& e) {
    codec::error_con_fecha("=>", "GenerateRSAKeyBin", e.what());
    return -1;
  }
}

}  // namespace NUB
