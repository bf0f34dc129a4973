// Cifrado_aes.cpp -- AES-CBC with PKCS #7 padding through Crypto++.
#include "libnub-1.0/Cifrado_aes.h"

#include <climits>
#include <cstdio>
#include <exception>
#include <string>

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/misc.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>

#include "libnub-1.0/codec_comun.h"
#include "libnub-1.0/vector_aes.h"

namespace NUB {

namespace {

// The process-wide vector for the length of one call, wiped afterwards.
class Vector {
 public:
  Vector() { vector_aes(bytes_); }
  ~Vector() { CryptoPP::SecureWipeArray(bytes_, sizeof bytes_); }
  const CryptoPP::byte* datos() const { return bytes_; }
  static constexpr size_t kLargo = 16;

 private:
  CryptoPP::byte bytes_[kLargo];
};

// One buffer through AES-CBC in the direction of `Modo` (Encryption or
// Decryption) under `clave` and the process vector, with PKCS #7 padding.
// The library's exceptions pass through.
template <typename Modo>
codec::Salida::Estado transformar(const ClaveSlot& clave, const char* entrada, int largo,
                                  codec::Salida& destino) {
  const Vector vector;
  Modo modo;
  modo.SetKeyWithIV(codec::como_bytes(clave.datos()), static_cast<size_t>(clave.largo()), vector.datos(),
                    Vector::kLargo);
  CryptoPP::StreamTransformationFilter filtro(modo, nullptr);
  return codec::filtrar(filtro, &entrada, &largo, 1, destino);
}

}  // namespace

Cifrado_aes::Cifrado_aes() : Cifrado_i('3', "AES-Rijndael") {}

int Cifrado_aes::cifrar(char** salida, int* largo_salida, const char* entrada, int largo_entrada,
                        bool asignar) {
  if (!codec::argumentos_validos(salida, largo_salida, entrada, largo_entrada)) return kCifradoError;
  if (clave_.vacia()) return kCifradoSinClave;
  try {
    codec::Salida destino(salida, largo_salida, asignar);
    return codec::codigo_cifrado(
        transformar<CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption>(clave_, entrada, largo_entrada, destino));
  } catch (...) {
    *largo_salida = 0;
    return kCifradoErrorLibreria;
  }
}

int Cifrado_aes::cifrar(char** salida, int* largo_salida, const char** piezas, const int* largos,
                        int cantidad, bool asignar) {
  unsigned long long total = 0;
  if (!codec::piezas_validas(salida, largo_salida, piezas, largos, cantidad, &total)) return kCifradoError;
  if (total > static_cast<unsigned long long>(INT_MAX)) return kCifradoError;
  try {
    const std::string todo = codec::concatenar(piezas, largos, cantidad);
    return cifrar(salida, largo_salida, todo.data(), static_cast<int>(todo.size()), asignar);
  } catch (const std::bad_alloc&) {
    *largo_salida = 0;
    return kCifradoErrorLibreria;
  }
}

// Every std::exception is caught, not only the library's own: memory
// exhaustion must not leave the codec either.
int Cifrado_aes::descifrar(char** salida, int* largo_salida, const char* entrada, int largo_entrada,
                           bool asignar) {
  if (!codec::argumentos_validos(salida, largo_salida, entrada, largo_entrada)) return kCifradoError;
  if (clave_.vacia()) return kCifradoSinClave;
  try {
    codec::Salida destino(salida, largo_salida, asignar);
    return codec::codigo_cifrado(
        transformar<CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption>(clave_, entrada, largo_entrada, destino));
  } catch (const std::exception& e) {
    codec::error_con_fecha(":", "Crypt_aes::desencriptar", e.what());
    return kCifradoErrorLibreria;
  }
}

const char* Cifrado_aes::texto_error(int codigo_retorno) { return codigo_retorno == 0 ? "OK" : "ERROR"; }

void Cifrado_aes::set_clave(const char* clave, int largo, int slot) {
  if (slot == 0) clave_.fijar(clave, largo);
}

// The key is drawn from the operating system's generator: a generator
// seeded with the clock would make every session key guessable from the
// time it was made. On failure the slot keeps what it held.
void Cifrado_aes::generar_clave(const char* /*semilla*/, int /*largo_semilla*/) {
  CryptoPP::byte bytes[16];
  char texto[2 * sizeof bytes + 1];
  try {
    CryptoPP::AutoSeededRandomPool azar;
    azar.GenerateBlock(bytes, sizeof bytes);
    for (size_t i = 0; i < sizeof bytes; ++i) std::snprintf(texto + 2 * i, 3, "%02X", bytes[i]);
    clave_.fijar(texto, static_cast<int>(2 * sizeof bytes));
  } catch (const std::exception& e) {
    codec::error_con_fecha(":", "Crypt_aes::generar_clave", e.what());
  }
  CryptoPP::SecureWipeArray(bytes, sizeof bytes);
  CryptoPP::SecureWipeArray(texto, sizeof texto);
}

const char* Cifrado_aes::get_clave(int slot) { return slot == 0 ? clave_.datos() : nullptr; }

int Cifrado_aes::get_largo(int slot) { return slot == 0 ? clave_.largo() : 0; }

bool Cifrado_aes::requiere_clave(int slot) { return slot == 0 && clave_.vacia(); }

}  // namespace NUB
