// Cifrado_rsa.cpp -- RSA-OAEP-SHA1 in 85-byte parts through Crypto++.

// Crypto++'s header-only singletons (the OAEP padding object) use
// std::atomic_thread_fence, which GCC's ThreadSanitizer build warns it cannot
// model. The singleton is built once per process; race reports stay on.
#if defined(__SANITIZE_THREAD__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include "libnub-1.0/Cifrado_rsa.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include <cryptopp/filters.h>
#include <cryptopp/osrng.h>
#include <cryptopp/randpool.h>
#include <cryptopp/rsa.h>

#include "libnub-1.0/GenerateRSAKeyBin.h"
#include "libnub-1.0/codec_comun.h"

namespace NUB {

namespace {

// A fresh pool for one part. It takes 32 bytes of the operating system's
// randomness besides the part's own bytes: seeded with the part alone, the
// OAEP padding would be a function of the plaintext, and anyone holding the
// public key (it crosses the wire in the clear) could confirm a guessed
// plaintext by enciphering it again.
void sembrar(CryptoPP::RandomPool& azar, const char* parte, size_t largo) {
  CryptoPP::SecByteBlock sistema(32);
  CryptoPP::OS_GenerateRandomBlock(false, sistema, sistema.size());
  azar.IncorporateEntropy(sistema, sistema.size());
  if (largo > 0) azar.IncorporateEntropy(codec::como_bytes(parte), largo);
}

// Only keys whose blocks are 128 bytes (1024-bit keys) fit the layout; a
// longer key would write blocks past an area sized for 128 bytes each.
void exigir_1024(size_t largo_cifrado) {
  if (largo_cifrado != static_cast<size_t>(Cifrado_rsa::kBloque)) {
    throw CryptoPP::InvalidArgument("RSA: solo claves de 1024 bits");
  }
}

}  // namespace

Cifrado_rsa::Cifrado_rsa() : Cifrado_i('2', "RSA") {}

int Cifrado_rsa::cifrar(char** salida, int* largo_salida, const char* entrada, int largo_entrada,
                        bool asignar) {
  if (!codec::argumentos_validos(salida, largo_salida, entrada, largo_entrada)) return kCifradoError;
  if (claves_[1].vacia()) return kCifradoSinClave;
  // (n - 1) / 85 + 1 with C division: an empty input is one empty part.
  const int partes = (largo_entrada - 1) / kParte + 1;
  try {
    codec::Salida destino(salida, largo_salida, asignar);
    const int reserva =
        codec::codigo_cifrado(destino.reservar(static_cast<unsigned long long>(partes) * kBloque));
    if (reserva != kCifradoOk) return reserva;
    std::fprintf(stderr, "cifrar=>PARTES=%d\n", partes);
    CryptoPP::ArraySource fuente(codec::como_bytes(claves_[1].datos()),
                                 static_cast<size_t>(claves_[1].largo()), true);
    CryptoPP::RSAES_OAEP_SHA_Encryptor encriptador(fuente);
    exigir_1024(encriptador.FixedCiphertextLength());
    int total = 0;
    for (int i = 0; i < partes; ++i) {
      const char* parte = entrada + static_cast<size_t>(i) * kParte;
      const int resto = largo_entrada - i * kParte;
      const size_t largo = static_cast<size_t>(resto < kParte ? resto : kParte);
      CryptoPP::RandomPool azar;
      sembrar(azar, parte, largo);
      std::string bloque;
      CryptoPP::ArraySource(
          codec::como_bytes(parte), largo, true,
          new CryptoPP::PK_EncryptorFilter(azar, encriptador, new CryptoPP::StringSink(bloque)));
      exigir_1024(bloque.size());
      std::memcpy(destino.datos() + static_cast<size_t>(i) * kBloque, bloque.data(), bloque.size());
      total += static_cast<int>(bloque.size());
      std::fprintf(stderr, "cifrar=>OFFSET=%d\n", total);
    }
    destino.entregar(total);
    std::fprintf(stderr, "cifrar=>TERMINA=%d\n", total);
    return kCifradoOk;
  } catch (const std::exception& e) {
    codec::error_con_fecha(":", "Crypt_rsa::encriptar", e.what());
    *largo_salida = 0;
    return kCifradoErrorRsa;
  }
}

int Cifrado_rsa::cifrar(char**, int*, const char**, const int*, int, bool) { return kCifradoError; }

// Each plaintext is written right after the previous one and counted
// against the capacity before it is copied, so blocks that carry fewer than
// 85 bytes (which a peer holding our public key can make) neither leave gaps
// nor write past the area.
int Cifrado_rsa::descifrar(char** salida, int* largo_salida, const char* entrada, int largo_entrada,
                           bool asignar) {
  if (!codec::argumentos_validos(salida, largo_salida, entrada, largo_entrada)) return kCifradoError;
  if (claves_[0].vacia()) return kCifradoSinClave;
  const int bloques = (largo_entrada - 1) / kBloque + 1;
  const unsigned long long capacidad =
      asignar ? static_cast<unsigned long long>(bloques) * kParte
              : static_cast<unsigned long long>(*largo_salida < 0 ? 0 : *largo_salida);
  try {
    codec::Salida destino(salida, largo_salida, asignar);
    if (destino.reservar(capacidad) != codec::Salida::kOk) return kCifradoError;
    CryptoPP::ArraySource fuente(codec::como_bytes(claves_[0].datos()),
                                 static_cast<size_t>(claves_[0].largo()), true);
    CryptoPP::RSAES_OAEP_SHA_Decryptor desencriptador(fuente);
    exigir_1024(desencriptador.FixedCiphertextLength());
    unsigned long long total = 0;
    for (int i = 0; i < bloques; ++i) {
      const char* bloque = entrada + static_cast<size_t>(i) * kBloque;
      const int resto = largo_entrada - i * kBloque;
      const size_t largo = static_cast<size_t>(resto < kBloque ? resto : kBloque);
      CryptoPP::RandomPool azar;
      sembrar(azar, nullptr, 0);
      std::string claro;
      const codec::BorrarAlSalir borrar(claro);
      CryptoPP::ArraySource(
          codec::como_bytes(bloque), largo, true,
          new CryptoPP::PK_DecryptorFilter(azar, desencriptador, new CryptoPP::StringSink(claro)));
      if (total + claro.size() > capacidad) return kCifradoAreaInsuf;
      if (!claro.empty()) std::memcpy(destino.datos() + total, claro.data(), claro.size());
      total += claro.size();
    }
    destino.entregar(static_cast<int>(total));
    return kCifradoOk;
  } catch (const std::exception& e) {
    codec::error_con_fecha(":", "Crypt_rsa::desencriptar", e.what());
    *largo_salida = 0;
    return kCifradoErrorRsa;
  }
}

const char* Cifrado_rsa::texto_error(int codigo_retorno) {
  static const char* const kTextos[] = {"OK", "ERROR GENERAL", "ERROR: AREA SALIDA INSUF.",
                                        "ERROR: SIN CLAVE DEFINIDA"};
  const long long indice = codigo_retorno < 0 ? -static_cast<long long>(codigo_retorno) : codigo_retorno;
  if (indice == 4) return "ERROR: FALLA LIBRERIA RSA";
  return indice < 4 ? kTextos[indice] : "ERROR GENERAL";
}

void Cifrado_rsa::set_clave(const char* clave, int largo, int slot) {
  if (slot == 0 || slot == 1) claves_[slot].fijar(clave, largo);
}

// On failure GenerateRSAKeyBin has reported it and both slots keep what they held.
void Cifrado_rsa::generar_clave(const char* semilla, int /*largo_semilla*/) {
  std::string privada;
  std::string publica;
  const codec::BorrarAlSalir borrar(privada);
  if (GenerateRSAKeyBin(privada, publica, semilla, 1024) == 0) {
    claves_[0].fijar(privada.data(), static_cast<int>(privada.size()));
    claves_[1].fijar(publica.data(), static_cast<int>(publica.size()));
  }
}

const char* Cifrado_rsa::get_clave(int slot) {
  return slot == 0 || slot == 1 ? claves_[slot].datos() : nullptr;
}

int Cifrado_rsa::get_largo(int slot) { return slot == 0 || slot == 1 ? claves_[slot].largo() : 0; }

bool Cifrado_rsa::requiere_clave(int slot) { return (slot == 0 || slot == 1) && claves_[slot].vacia(); }

}  // namespace NUB
