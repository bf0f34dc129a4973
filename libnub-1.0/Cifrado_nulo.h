// Cifrado_nulo.h -- the identity cipher, code '0'; it never needs a key.
#ifndef KOR_LIBNUB_CIFRADO_NULO_H
#define KOR_LIBNUB_CIFRADO_NULO_H

#include "libnub-1.0/Cifrado_i.h"

namespace NUB {

// Implements the cipher interface without transforming anything, so a caller that picks a cipher
// by its code can treat plain traffic like the rest; key calls are accepted and ignored.
class Cifrado_nulo : public Cifrado_i {
 public:
  Cifrado_nulo();

  int cifrar(char** salida, int* largo_salida, const char* entrada, int largo_entrada, bool asignar) override;
  int cifrar(char** salida, int* largo_salida, const char** piezas, const int* largos, int cantidad,
             bool asignar) override;
  int descifrar(char** salida, int* largo_salida, const char* entrada, int largo_entrada,
                bool asignar) override;
  const char* texto_error(int codigo_retorno) override;
  void set_clave(const char* clave, int largo, int slot) override;
  void generar_clave(const char* semilla, int largo_semilla) override;
  // Null for any slot, with get_largo giving 0, so callers must be ready for a cipher without key
  // bytes.
  const char* get_clave(int slot) override;
  int get_largo(int slot) override;
  bool requiere_clave(int slot) override;
};

}  // namespace NUB

#endif  // KOR_LIBNUB_CIFRADO_NULO_H
