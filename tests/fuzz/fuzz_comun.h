// fuzz_comun.h -- what the fuzz targets share: a check that aborts (so that
// libFuzzer and the corpus replay both report it) and exact-size copies of
// the input, so that AddressSanitizer catches a read one byte past what a
// function was given.
#ifndef KOR_TESTS_FUZZ_FUZZ_COMUN_H
#define KOR_TESTS_FUZZ_FUZZ_COMUN_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace fuzz {

inline void comprobar(bool condicion) {
  if (!condicion) std::abort();
}

// The `n` bytes at `datos` in a heap area of exactly `n` bytes.
inline std::vector<char> copia(const uint8_t* datos, size_t n) { return std::vector<char>(datos, datos + n); }

// Takes the input's first byte off as the target's selector, leaving the
// payload in `datos` and `n`; false when the input is empty.
inline bool tomar_control(const uint8_t*& datos, size_t& n, uint8_t* control) {
  if (n == 0) return false;
  *control = *datos++;
  --n;
  return true;
}

// Takes bytes off the front of the input: selectors first, payload after.
class Lector {
 public:
  Lector(const uint8_t* datos, size_t n) : datos_(datos), n_(n) {}
  uint8_t byte() {
    if (n_ == 0) return 0;
    --n_;
    return *datos_++;
  }
  const uint8_t* resto() const { return datos_; }
  size_t quedan() const { return n_; }

 private:
  const uint8_t* datos_;
  size_t n_;
};

}  // namespace fuzz

#endif  // KOR_TESTS_FUZZ_FUZZ_COMUN_H
