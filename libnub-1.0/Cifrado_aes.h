// Cifrado_aes.h -- AES in CBC mode with PKCS #7 padding, code '3'.
#ifndef KOR_LIBNUB_CIFRADO_AES_H
#define KOR_LIBNUB_CIFRADO_AES_H

#include "libnub-1.0/Cifrado_i.h"
#include "libnub-1.0/clave_slot.h"

namespace NUB {

// One key slot (0); its length selects AES-128, -192 or -256. The
// initialisation vector is the process-wide one of vector_aes(), read at
// every call, for enciphering and deciphering alike. The output is a whole
// number of 16-byte blocks, 1 to 16 bytes longer than the input.
class Cifrado_aes : public Cifrado_i {
 public:
  Cifrado_aes();

  int cifrar(char** salida, int* largo_salida, const char* entrada, int largo_entrada, bool asignar) override;
  // The pieces, in list order, enciphered as one input.
  int cifrar(char** salida, int* largo_salida, const char** piezas, const int* largos, int cantidad,
             bool asignar) override;
  int descifrar(char** salida, int* largo_salida, const char* entrada, int largo_entrada,
                bool asignar) override;
  const char* texto_error(int codigo_retorno) override;
  void set_clave(const char* clave, int largo, int slot) override;
  // 16 bytes from the operating system's generator as 32 upper-case
  // hexadecimal characters (an AES-256 key). The seed is not used.
  void generar_clave(const char* semilla, int largo_semilla) override;
  const char* get_clave(int slot) override;
  int get_largo(int slot) override;
  bool requiere_clave(int slot) override;

 private:
  ClaveSlot clave_;
};

}  // namespace NUB

#endif  // KOR_LIBNUB_CIFRADO_AES_H
