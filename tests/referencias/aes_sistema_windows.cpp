// aes_sistema_windows.cpp -- the AES-CBC reference on Windows: the system's
// own implementation, CNG (BCrypt), with PKCS #7 padding.
#include "referencias/referencias.h"

#include <vector>
#include <windows.h>
#include <bcrypt.h>

#include "libnub-1.0/vector_aes.h"

namespace prueba {
namespace {

// NTSTATUS keeps its severity in the top bits, so errors and warnings are negative.
bool exito(NTSTATUS estado) { return estado >= 0; }

// Owns the CNG provider and the key made from it for one key value; a failed set-up is remembered
// in ok_ and reported by correr().
class Aes {
 public:
  explicit Aes(const std::string& clave) {
    // The chaining mode is set before the key is generated, because the key takes it over from the
    // provider.
    ok_ = exito(::BCryptOpenAlgorithmProvider(&algoritmo_, BCRYPT_AES_ALGORITHM, nullptr, 0)) &&
          exito(::BCryptSetProperty(algoritmo_, BCRYPT_CHAINING_MODE,
                                    reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_CBC)),
                                    sizeof(BCRYPT_CHAIN_MODE_CBC), 0)) &&
          exito(::BCryptGenerateSymmetricKey(
              algoritmo_, &clave_, nullptr, 0,
              reinterpret_cast<PUCHAR>(const_cast<char*>(clave.data())), static_cast<ULONG>(clave.size()), 0));
  }
  ~Aes() {
    // The key goes before the provider it came from. The null checks cover a constructor that
    // failed halfway.
    if (clave_ != nullptr) ::BCryptDestroyKey(clave_);
    if (algoritmo_ != nullptr) ::BCryptCloseAlgorithmProvider(algoritmo_, 0);
  }
  // A copy would release the same handles twice.
  Aes(const Aes&) = delete;
  Aes& operator=(const Aes&) = delete;

  // `vector` is not const because CNG overwrites it while chaining, so each call needs a fresh
  // copy of the starting value.
  bool correr(bool cifrar, const std::string& entrada, unsigned char vector[16], std::string* salida) {
    if (!ok_) return false;
    // Room for the 1 to 16 bytes of padding.
    std::vector<UCHAR> area(entrada.size() + 32);
    ULONG hechos = 0;
    auto* datos = reinterpret_cast<PUCHAR>(const_cast<char*>(entrada.data()));
    const ULONG largo = static_cast<ULONG>(entrada.size());
    const NTSTATUS estado =
        cifrar ? ::BCryptEncrypt(clave_, datos, largo, nullptr, vector, 16, area.data(),
                                 static_cast<ULONG>(area.size()), &hechos, BCRYPT_BLOCK_PADDING)
               : ::BCryptDecrypt(clave_, datos, largo, nullptr, vector, 16, area.data(),
                                 static_cast<ULONG>(area.size()), &hechos, BCRYPT_BLOCK_PADDING);
    // Bad padding ends here, with `salida` untouched.
    if (!exito(estado)) return false;
    salida->assign(reinterpret_cast<const char*>(area.data()), hechos);
    return true;
  }

 private:
  BCRYPT_ALG_HANDLE algoritmo_ = nullptr;
  BCRYPT_KEY_HANDLE clave_ = nullptr;
  bool ok_ = false;
};

}  // namespace

bool aes_sistema(bool cifrar, const std::string& clave, const std::string& entrada, std::string* salida,
                 const unsigned char* vector) {
  salida->clear();
  // Checked here so that both platforms refuse the same key lengths.
  if (clave.size() != 16 && clave.size() != 24 && clave.size() != 32) return false;
  unsigned char inicial[16];
  if (vector == nullptr) {
    NUB::vector_aes(inicial);
  } else {
    // Copied because the caller's vector is const and correr() changes the one it is given.
    std::copy(vector, vector + 16, inicial);
  }
  Aes aes(clave);
  return aes.correr(cifrar, entrada, inicial, salida);
}

}  // namespace prueba
