// aes_sistema_posix.cpp -- the AES-CBC reference on POSIX: OpenSSL's EVP.
#include "referencias/referencias.h"

#include <openssl/evp.h>

#include "libnub-1.0/vector_aes.h"

namespace prueba {

// One path serves both directions, as the EVP_Cipher* calls take the direction as a flag and pad
// with PKCS #7 by default.
bool aes_sistema(bool cifrar, const std::string& clave, const std::string& entrada, std::string* salida,
                 const unsigned char* vector) {
  const EVP_CIPHER* cbc = clave.size() == 16   ? EVP_aes_128_cbc()
                          : clave.size() == 24 ? EVP_aes_192_cbc()
                          : clave.size() == 32 ? EVP_aes_256_cbc()
                                               : nullptr;
  unsigned char del_proceso[16];
  if (vector == nullptr) {
    NUB::vector_aes(del_proceso);
    vector = del_proceso;
  }
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Padding adds 1 to 16 bytes, so 32 spare ones are enough in both directions.
  salida->resize(entrada.size() + 32);
  auto* area = reinterpret_cast<unsigned char*>(&(*salida)[0]);
  int n = 0;
  int final = 0;
  // The order matters: a null `cbc` stops the chain before OpenSSL is called, and the final step
  // writes its block behind the `n` bytes already produced. Bad padding shows up in that last
  // step.
  const bool ok = cbc != nullptr &&
                  EVP_CipherInit_ex(ctx, cbc, nullptr, reinterpret_cast<const unsigned char*>(clave.data()),
                                    vector, cifrar ? 1 : 0) == 1 &&
                  EVP_CipherUpdate(ctx, area, &n, reinterpret_cast<const unsigned char*>(entrada.data()),
                                   static_cast<int>(entrada.size())) == 1 &&
                  EVP_CipherFinal_ex(ctx, area + n, &final) == 1;
  EVP_CIPHER_CTX_free(ctx);
  // Trims to the real size, so 16 bytes enciphered give 32; a failure leaves it empty.
  salida->resize(ok ? static_cast<size_t>(n + final) : 0);
  return ok;
}

}  // namespace prueba
