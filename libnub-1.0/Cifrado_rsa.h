// Cifrado_rsa.h -- RSA-OAEP with SHA-1 over 85-byte parts, code '2'.
#ifndef KOR_LIBNUB_CIFRADO_RSA_H
#define KOR_LIBNUB_CIFRADO_RSA_H

#include "libnub-1.0/Cifrado_i.h"
#include "libnub-1.0/clave_slot.h"

namespace NUB {

// Two key slots: 0 the private key (DER PKCS #8 PrivateKeyInfo), 1 the
// public key (DER X.509 SubjectPublicKeyInfo), as GenerateRSAKeyBin makes
// them. Only 1024-bit keys are accepted. Enciphering cuts the input into
// parts of 85 bytes (the last may be shorter; an empty input is one empty
// part) and writes one 128-byte block per part; deciphering takes 128-byte
// blocks and writes their plaintexts one after another. Meant for short
// texts such as session keys. Traces its parts on standard error.
class Cifrado_rsa : public Cifrado_i {
 public:
  static constexpr int kParte = 85;
  static constexpr int kBloque = 128;

  Cifrado_rsa();

  int cifrar(char** salida, int* largo_salida, const char* entrada, int largo_entrada, bool asignar) override;
  // Not supported by this method: always -1.
  int cifrar(char** salida, int* largo_salida, const char** piezas, const int* largos, int cantidad,
             bool asignar) override;
  // In allocate mode the area allocated (85 bytes per block) may be longer
  // than the plaintext; *largo_salida gives the plaintext's length.
  int descifrar(char** salida, int* largo_salida, const char* entrada, int largo_entrada,
                bool asignar) override;
  // The text of |codigo_retorno| from the table of return codes.
  const char* texto_error(int codigo_retorno) override;
  void set_clave(const char* clave, int largo, int slot) override;
  // A fresh 1024-bit pair into slots 0 and 1; the seed is not used.
  void generar_clave(const char* semilla, int largo_semilla) override;
  const char* get_clave(int slot) override;
  int get_largo(int slot) override;
  bool requiere_clave(int slot) override;

 private:
  ClaveSlot claves_[2];
};

}  // namespace NUB

#endif  // KOR_LIBNUB_CIFRADO_RSA_H
