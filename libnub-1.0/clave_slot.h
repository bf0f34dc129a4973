// clave_slot.h -- one key slot of a cipher: an owned copy of the key bytes.
#ifndef KOR_LIBNUB_CLAVE_SLOT_H
#define KOR_LIBNUB_CLAVE_SLOT_H

#include <memory>

namespace NUB {

// The bytes are wiped before they are released, so a freed key does not
// linger in the heap.
class ClaveSlot {
 public:
  ClaveSlot() = default;
  ~ClaveSlot() { vaciar(); }
  ClaveSlot(const ClaveSlot&) = delete;
  ClaveSlot& operator=(const ClaveSlot&) = delete;

  // Copies `largo` bytes; a length of 0 or less, no bytes or no memory
  // empties it. Never throws.
  void fijar(const char* clave, int largo);
  void vaciar();

  const char* datos() const { return datos_.get(); }
  int largo() const { return largo_; }
  bool vacia() const { return largo_ == 0; }

 private:
  std::unique_ptr<char[]> datos_;
  int largo_ = 0;
};

}  // namespace NUB

#endif  // KOR_LIBNUB_CLAVE_SLOT_H
