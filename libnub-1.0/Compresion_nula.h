// Compresion_nula.h -- the identity compression method, code '0'.
#ifndef KOR_LIBNUB_COMPRESION_NULA_H
#define KOR_LIBNUB_COMPRESION_NULA_H

#include "libnub-1.0/Compresion_i.h"

namespace NUB {

// Copies the input unchanged. When *salida already holds the input's own
// address only the length is set and nothing is copied.
class Compresion_nula : public Compresion_i {
 public:
  Compresion_nula();

  int comprimir(char** salida, int* largo_salida, const char* entrada, int largo_entrada,
                bool asignar) override;
  int comprimir(char** salida, int* largo_salida, const char** piezas, const int* largos, int cantidad,
                bool asignar) override;
  int descomprimir(char** salida, int* largo_salida, const char* entrada, int largo_entrada,
                   bool asignar) override;
  const char* texto_error(int codigo_retorno) override;
};

}  // namespace NUB

#endif  // KOR_LIBNUB_COMPRESION_NULA_H
