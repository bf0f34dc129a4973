// Compresion_zlib.cpp -- zlib streams through the Crypto++ compressor.
#include "libnub-1.0/Compresion_zlib.h"

#include <cstdio>

#include <cryptopp/zlib.h>

#include "libnub-1.0/codec_comun.h"

namespace NUB {

namespace {

// Turns buffers into zlib streams and back in memory, with the same flow as the gzip method but
// another stream wrapper around the deflate data. Both forms of compression meet in the one that
// takes pieces, and each call builds its own filter and destination, so calls do not affect one
// another.
constexpr unsigned kNivelDeflate = 6;
constexpr unsigned kLog2Ventana = 15;  // 32 KiB

}  // namespace

Compresion_zlib::Compresion_zlib() : Compresion_i('1', "ZLIB Compressor (RFC 1950)") {}

int Compresion_zlib::comprimir(char** salida, int* largo_salida, const char* entrada, int largo_entrada,
                               bool asignar) {
  // One-element arrays on the stack are enough, because the call below finishes before they go out
  // of scope.
  const char* piezas[] = {entrada};
  const int largos[] = {largo_entrada};
  return comprimir(salida, largo_salida, piezas, largos, 1, asignar);
}

int Compresion_zlib::comprimir(char** salida, int* largo_salida, const char** piezas, const int* largos,
                               int cantidad, bool asignar) {
  unsigned long long total = 0;
  if (!codec::piezas_validas(salida, largo_salida, piezas, largos, cantidad, &total)) return -1;
  try {
    // A window exponent of 15 gives 2^15 = 32768 bytes.
    CryptoPP::ZlibCompressor compresor(nullptr, kNivelDeflate, kLog2Ventana, true);
    codec::Salida destino(salida, largo_salida, asignar);
    return codec::filtrar(compresor, piezas, largos, cantidad, destino) == codec::Salida::kOk ? 0 : -1;
  } catch (...) {
    // Catching everything keeps exceptions from reaching the caller, but leaves no exception
    // object to take a text from, so the line is fixed.
    std::fputs("Compresion_zlib::comprimir=>algun error\n", stderr);
    return -1;
  }
}

int Compresion_zlib::descomprimir(char** salida, int* largo_salida, const char* entrada, int largo_entrada,
                                  bool asignar) {
  if (!codec::argumentos_validos(salida, largo_salida, entrada, largo_entrada)) return -1;
  try {
    // With false the filter stops after one stream.
    CryptoPP::ZlibDecompressor descompresor(nullptr, false, -1);
    codec::Salida destino(salida, largo_salida, asignar);
    return codec::expandir(descompresor, entrada, largo_entrada, destino) == codec::Salida::kOk ? 0 : -1;
  } catch (...) {
    std::fputs("Compresion_zlib::descomprimir=>algun error\n", stderr);
    return -1;
  }
}

const char* Compresion_zlib::texto_error(int codigo_retorno) { return codigo_retorno == 0 ? "OK" : "ERROR"; }

}  // namespace NUB
