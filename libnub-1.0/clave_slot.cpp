// clave_slot.cpp -- owned key bytes of a cipher slot.
#include "libnub-1.0/clave_slot.h"

#include <cstring>
#include <new>

#include <cryptopp/misc.h>

namespace NUB {

void ClaveSlot::fijar(const char* clave, int largo) {
  // Copy first: `clave` may point into the bytes this slot is about to drop.
  // Without memory the slot ends empty: the cipher then answers "no key"
  // instead of letting an exception out of set_clave.
  std::unique_ptr<char[]> nueva;
  if (clave != nullptr && largo > 0) nueva.reset(new (std::nothrow) char[static_cast<size_t>(largo)]);
  if (nueva) {
    std::memcpy(nueva.get(), clave, static_cast<size_t>(largo));
  } else {
    largo = 0;
  }
  vaciar();
  datos_ = std::move(nueva);
  largo_ = largo;
}

void ClaveSlot::vaciar() {
  if (datos_) CryptoPP::SecureWipeArray(datos_.get(), static_cast<size_t>(largo_));
  datos_.reset();
  largo_ = 0;
}

}  // namespace NUB
