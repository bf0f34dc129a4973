// Cifrado_des.h -- code '1' ("DES-3"): the password-based authenticated
// encryption of Crypto++ (AES-128, SHA-256, HMAC-SHA-256). No DES cipher is
// involved; the name is historical and kept because peers show it.
#ifndef KOR_LIBNUB_CIFRADO_DES_H
#define KOR_LIBNUB_CIFRADO_DES_H

#include "libnub-1.0/Cifrado_i.h"
#include "libnub-1.0/clave_slot.h"

namespace NUB {

// One key slot (0) holding the pass phrase, all of whose bytes count. The
// output (salt, key check, ciphertext, MAC) is longer than the input; a
// wrong pass phrase or a damaged block fails with -5.
class Cifrado_des : public Cifrado_i {
 public:
  Cifrado_des();

  int cifrar(char** salida, int* largo_salida, const char* entrada, int largo_entrada, bool asignar) override;
  // Not supported by this method: always -1.
  int cifrar(char** salida, int* largo_salida, const char** piezas, const int* largos, int cantidad,
             bool asignar) override;
  int descifrar(char** salida, int* largo_salida, const char* entrada, int largo_entrada,
                bool asignar) override;
  const char* texto_error(int codigo_retorno) override;
  void set_clave(const char* clave, int largo, int slot) override;
  // Stores as pass phrase the DER private key of a fresh 1024-bit RSA pair;
  // the seed does not influence it.
  void generar_clave(const char* semilla, int largo_semilla) override;
  const char* get_clave(int slot) override;
  int get_largo(int slot) override;
  bool requiere_clave(int slot) override;

 private:
  ClaveSlot clave_;
};

}  // namespace NUB

#endif  // KOR_LIBNUB_CIFRADO_DES_H
