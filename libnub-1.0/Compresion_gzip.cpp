// Compresion_gzip.cpp -- gzip members through the Crypto++ compressor.
#include "libnub-1.0/Compresion_gzip.h"

#include <exception>

#include <cryptopp/gzip.h>

#include "libnub-1.0/codec_comun.h"

namespace NUB {

namespace {

// Turns buffers into gzip members and back, wholly in memory. A single buffer is compressed as a
// list of one piece, so both forms of compression share one path: arguments are checked, a
// Crypto++ filter is built, and the input is run through it into a destination that knows the
// allocation mode. The filter lives for one call, so no stream state carries over to the next.
constexpr unsigned kNivelDeflate = 6;
constexpr unsigned kLog2Ventana = 15;  // 32 KiB

}  // namespace

Compresion_gzip::Compresion_gzip() : Compresion_i('2', "GZIP Compression (RFC 1952)") {}

int Compresion_gzip::comprimir(char** salida, int* largo_salida, const char* entrada, int largo_entrada,
                               bool asignar) {
  const char* piezas[] = {entrada};
  const int largos[] = {largo_entrada};
  return comprimir(salida, largo_salida, piezas, largos, 1, asignar);
}

// Every std::exception is caught, not only the library's own: memory
// exhaustion must not leave the codec either.
int Compresion_gzip::comprimir(char** salida, int* largo_salida, const char** piezas, const int* largos,
                               int cantidad, bool asignar) {
  unsigned long long total = 0;
  if (!codec::piezas_validas(salida, largo_salida, piezas, largos, cantidad, &total)) return -1;
  try {
    // With a null attachment Crypto++ gives the filter its own internal queue for the output. The
    // last argument lets deflate detect data that does not shrink and store it instead.
    CryptoPP::Gzip compresor(nullptr, kNivelDeflate, kLog2Ventana, true);
    codec::Salida destino(salida, largo_salida, asignar);
    // An outcome other than kOk becomes -1 without a log line here; only exceptions write one.
    return codec::filtrar(compresor, piezas, largos, cantidad, destino) == codec::Salida::kOk ? 0 : -1;
  } catch (const std::exception& e) {
    codec::error_con_fecha(":", "Compresion_gzip::comprimir", e.what());
    return -1;
  }
}

int Compresion_gzip::descomprimir(char** salida, int* largo_salida, const char* entrada, int largo_entrada,
                                  bool asignar) {
  if (!codec::argumentos_validos(salida, largo_salida, entrada, largo_entrada)) return -1;
  try {
    // The false means the filter does not go on to a second member after the first.
    CryptoPP::Gunzip descompresor(nullptr, false, -1);
    codec::Salida destino(salida, largo_salida, asignar);
    return codec::expandir(descompresor, entrada, largo_entrada, destino) == codec::Salida::kOk ? 0 : -1;
  } catch (const std::exception& e) {
    codec::error_con_fecha(":", "Compresion_gzip::descomprimir", e.what());
    return -1;
  }
}

const char* Compresion_gzip::texto_error(int codigo_retorno) { return codigo_retorno == 0 ? "OK" : "ERROR"; }

}  // namespace NUB
