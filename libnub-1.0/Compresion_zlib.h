// Compresion_zlib.h -- zlib streams (RFC 1950), code '1'.
#ifndef KOR_LIBNUB_COMPRESION_ZLIB_H
#define KOR_LIBNUB_COMPRESION_ZLIB_H

#include "libnub-1.0/Compresion_i.h"

namespace NUB {

// Deflate level 6 with a 32 KiB window. Decompression takes exactly one
// complete stream. A library error writes one line to standard error.
class Compresion_zlib : public Compresion_i {
 public:
  Compresion_zlib();

  int comprimir(char** salida, int* largo_salida, const char* entrada, int largo_entrada,
                bool asignar) override;
  int comprimir(char** salida, int* largo_salida, const char** piezas, const int* largos, int cantidad,
                bool asignar) override;
  int descomprimir(char** salida, int* largo_salida, const char* entrada, int largo_entrada,
                   bool asignar) override;
  const char* texto_error(int codigo_retorno) override;
};

}  // namespace NUB

#endif  // KOR_LIBNUB_COMPRESION_ZLIB_H
