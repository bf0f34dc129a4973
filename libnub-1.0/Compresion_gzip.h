// Compresion_gzip.h -- gzip members (RFC 1952), code '2'.
#ifndef KOR_LIBNUB_COMPRESION_GZIP_H
#define KOR_LIBNUB_COMPRESION_GZIP_H

#include "libnub-1.0/Compresion_i.h"

namespace NUB {

// Deflate level 6 with a 32 KiB window, one member without file name or
// comment. Decompression takes exactly one complete member. A library error
// writes one time-stamped line to standard error.
class Compresion_gzip : public Compresion_i {
 public:
  Compresion_gzip();

  int comprimir(char** salida, int* largo_salida, const char* entrada, int largo_entrada,
                bool asignar) override;
  int comprimir(char** salida, int* largo_salida, const char** piezas, const int* largos, int cantidad,
                bool asignar) override;
  int descomprimir(char** salida, int* largo_salida, const char* entrada, int largo_entrada,
                   bool asignar) override;
  const char* texto_error(int codigo_retorno) override;
};

}  // namespace NUB

#endif  // KOR_LIBNUB_COMPRESION_GZIP_H
