// Compresion_nula.cpp -- the identity compression method.
#include "libnub-1.0/Compresion_nula.h"

#include "libnub-1.0/codec_comun.h"

namespace NUB {

// Passes data through unchanged behind the common interface, so a caller can turn compression off
// by choosing a code. Compressing and decompressing are the same operation, and the allocation
// mode goes straight to codec::identidad, whose result is returned as it comes.
Compresion_nula::Compresion_nula() : Compresion_i('0', "Compresion NULA") {}

int Compresion_nula::comprimir(char** salida, int* largo_salida, const char* entrada, int largo_entrada,
                               bool asignar) {
  return codec::identidad(salida, largo_salida, entrada, largo_entrada, asignar);
}

int Compresion_nula::comprimir(char** salida, int* largo_salida, const char** piezas, const int* largos,
                               int cantidad, bool asignar) {
  // Joining the pieces in order gives what one buffer holding them would.
  return codec::identidad(salida, largo_salida, piezas, largos, cantidad, asignar);
}

int Compresion_nula::descomprimir(char** salida, int* largo_salida, const char* entrada, int largo_entrada,
                                  bool asignar) {
  return codec::identidad(salida, largo_salida, entrada, largo_entrada, asignar);
}

const char* Compresion_nula::texto_error(int codigo_retorno) { return codigo_retorno == 0 ? "OK" : "ERROR"; }

}  // namespace NUB
