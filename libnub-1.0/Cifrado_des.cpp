// Cifrado_des.cpp -- password-based authenticated encryption with Crypto++.
#include "libnub-1.0/Cifrado_des.h"

#include <exception>
#include <string>

#include <cryptopp/aes.h>
#include <cryptopp/default.h>
#include <cryptopp/hmac.h>
#include <cryptopp/sha.h>

#include "libnub-1.0/GenerateRSAKeyBin.h"
#include "libnub-1.0/codec_comun.h"

namespace NUB {

namespace {

using Parametros = CryptoPP::DataParametersInfo<16, 16, 32, 8, 2500>;
using Encriptador = CryptoPP::DataEncryptorWithMAC<CryptoPP::Rijndael, CryptoPP::SHA256,
                                                   CryptoPP::HMAC<CryptoPP::SHA256>, Parametros>;
using Desencriptador = CryptoPP::DataDecryptorWithMAC<CryptoPP::Rijndael, CryptoPP::SHA256,
                                                      CryptoPP::HMAC<CryptoPP::SHA256>, Parametros>;

}  // namespace

Cifrado_des::Cifrado_des() : Cifrado_i('1', "DES-3") {}

int Cifrado_des::cifrar(char** salida, int* largo_salida, const char* entrada, int largo_entrada,
                        bool asignar) {
  // A bad argument gives -1 even while the slot is empty, because this check runs before the key
  // check.
  if (!codec::argumentos_validos(salida, largo_salida, entrada, largo_entrada)) return kCifradoError;
  if (clave_.vacia()) return kCifradoSinClave;
  try {
    Encriptador encriptador(codec::como_bytes(clave_.datos()), static_cast<size_t>(clave_.largo()), nullptr);
    codec::Salida destino(salida, largo_salida, asignar);
    return codec::codigo_cifrado(codec::filtrar(encriptador, &entrada, &largo_entrada, 1, destino));
  } catch (...) {
    *largo_salida = 0;
    return kCifradoErrorLibreria;
  }
}

// Leaves both outputs untouched; several pieces have to be joined into one buffer first, as
// Com::comprimir does before Com::cifrar.
int Cifrado_des::cifrar(char**, int*, const char**, const int*, int, bool) { return kCifradoError; }

// Every std::exception is caught, not only the library's own: memory
// exhaustion must not leave the codec either.
int Cifrado_des::descifrar(char** salida, int* largo_salida, const char* entrada, int largo_entrada,
                           bool asignar) {
  if (!codec::argumentos_validos(salida, largo_salida, entrada, largo_entrada)) return kCifradoError;
  if (clave_.vacia()) return kCifradoSinClave;
  try {
    // The final true makes the filter throw when the key check or the MAC does not match, so a
    // wrong pass phrase reaches the catch below and becomes -5 instead of passing unnoticed.
    Desencriptador desencriptador(codec::como_bytes(clave_.datos()), static_cast<size_t>(clave_.largo()),
                                  nullptr, true);
    codec::Salida destino(salida, largo_salida, asignar);
    return codec::codigo_cifrado(codec::filtrar(desencriptador, &entrada, &largo_entrada, 1, destino));
  } catch (const std::exception& e) {
    codec::error_con_fecha(":", "Crypt_des::desencriptar", e.what());
    return kCifradoErrorLibreria;
  }
}

// Nonzero codes share one text, so keep the number to tell a missing key (-3) from a library
// failure (-5).
const char* Cifrado_des::texto_error(int codigo_retorno) { return codigo_retorno == 0 ? "OK" : "ERROR"; }

void Cifrado_des::set_clave(const char* clave, int largo, int slot) {
  if (slot == 0) clave_.fijar(clave, largo);
}

// On failure GenerateRSAKeyBin has reported it and the slot keeps what it held.
void Cifrado_des::generar_clave(const char* semilla, int /*largo_semilla*/) {
  std::string privada;
  std::string publica;
  // Declared after privada, so it is destroyed first and still finds the string alive on the way
  // out.
  const codec::BorrarAlSalir borrar(privada);
  if (GenerateRSAKeyBin(privada, publica, semilla, 1024) == 0) {
    clave_.fijar(privada.data(), static_cast<int>(privada.size()));
  }
}

// The bytes may be binary DER with zeros inside, so pair the pointer with get_largo and do not
// treat it as a C string.
const char* Cifrado_des::get_clave(int slot) { return slot == 0 ? clave_.datos() : nullptr; }

int Cifrado_des::get_largo(int slot) { return slot == 0 ? clave_.largo() : 0; }

// Com::verificar_clave starts a key exchange when this is true for slot 0 and none has taken place
// yet.
bool Cifrado_des::requiere_clave(int slot) { return slot == 0 && clave_.vacia(); }

}  // namespace NUB
