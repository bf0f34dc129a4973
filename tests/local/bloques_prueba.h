// bloques_prueba.h -- the units the local tasks exchange, built and taken
// apart with independent implementations (system zlib, OpenSSL AES-CBC with
// the process's vector), for the tests only.
#ifndef KOR_TESTS_LOCAL_BLOQUES_PRUEBA_H
#define KOR_TESTS_LOCAL_BLOQUES_PRUEBA_H

#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/unidades.h"
#include "referencias/referencias.h"
#include "support/utilidades.h"

namespace prueba {

inline std::string campo(int valor) {
  char cifras[16];
  std::snprintf(cifras, sizeof cifras, "%04d", valor);
  return ebcdic(cifras);
}

// A record of `total` bytes (5 to 10000): the length field total - 1, then
// EBCDIC text that starts with `agente` and goes on with `semilla`'s letters.
inline std::string registro(int total, char semilla = 'A', const std::string& agente = "KOR1") {
  std::string contenido = agente;
  for (int i = 0; static_cast<int>(contenido.size()) < total - kLargoCampo; ++i) {
    contenido += static_cast<char>(semilla + i % 20);
  }
  contenido.resize(static_cast<size_t>(total - kLargoCampo));
  return campo(total - 1) + ebcdic(contenido);
}

// A record of `total` bytes of random content: it does not compress. Byte 4
// is a letter, so it reads as a record.
inline std::string registro_aleatorio(int total, unsigned semilla) {
  std::mt19937 azar(semilla);
  std::string r = campo(total - 1);
  while (static_cast<int>(r.size()) < total) r += static_cast<char>(azar());
  r[kLargoCampo] = static_cast<char>(0xC1);
  return r;
}

inline std::string latido_texto() { return std::string(reinterpret_cast<const char*>(latido), kLargoLatido); }

// A block of kind `tipo` around `carga`.
inline std::string bloque(char tipo, const std::string& carga) {
  return campo(static_cast<int>(carga.size()) + kCabeceraBloque) + std::string(1, tipo) + carga;
}

// The system zlib and OpenSSL, throwing when the bytes do not pack or unpack.
inline std::string comprimir_zlib(const std::string& datos) {
  std::string salida = deflar_sistema(datos);
  if (salida.empty()) throw std::runtime_error("deflate");
  return salida;
}

inline std::string descomprimir_zlib(const std::string& datos) {
  std::string salida;
  if (!inflar_sistema(datos, kVentanaZlib, &salida)) throw std::runtime_error("inflate");
  return salida;
}

inline std::string aes(const std::string& clave, const std::string& datos, bool cifrar) {
  std::string salida;
  if (!aes_sistema(cifrar, clave, datos, &salida)) throw std::runtime_error("AES");
  return salida;
}

// The 32-byte session key the tests install.
inline std::string clave_prueba() {
  std::string clave;
  for (int i = 0; i < 32; ++i) clave += static_cast<char>(0x30 + i * 7 % 97);
  return clave;
}

// The records a block made by the agent carries: the payload deciphered
// (kind 2) with `clave` and inflated.
inline std::string abrir_bloque(const std::string& unidad, const std::string& clave) {
  const std::string carga = unidad.substr(kCabeceraBloque);
  return descomprimir_zlib(unidad[kLargoCampo] == kBloqueCifrado ? aes(clave, carga, false) : carga);
}

// Cuts a stream into its units by their length fields (records and
// blocks); throws on a stream that does not cut whole.
inline std::vector<std::string> cortar(const std::string& flujo) {
  std::vector<std::string> unidades;
  const int n = static_cast<int>(flujo.size());
  const Recorrido r = recorrer_unidades(flujo.data(), n, kCabeceraBloque, [&](const char* unidad, int largo) {
    unidades.emplace_back(unidad, static_cast<size_t>(largo));
    return true;
  });
  if (r.fin != FinRecorrido::resto || r.indice != n) throw std::runtime_error("corte");
  return unidades;
}

}  // namespace prueba

#endif  // KOR_TESTS_LOCAL_BLOQUES_PRUEBA_H
