// vector_aes.cpp -- the process-wide AES initialisation vector.
#include "libnub-1.0/vector_aes.h"

#include <cstring>
#include <mutex>

namespace NUB {

// Keeps one 16-byte vector behind a mutex: fijar_vector_aes replaces it from hexadecimal text, and
// vector_aes copies it out, loading the default first if nothing was installed.
const char kVectorAesDefecto[] = "6B6F72646C762D69762D303030303031";

namespace {

std::mutex g_lock;
unsigned char g_vector[16];  // guarded by g_lock
bool g_fijado = false;       // guarded by g_lock

int valor_hexa(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// High digit first: "A7" gives 10 << 4 | 7 = 167. A bad digit returns false with earlier bytes
// already written to destino.
bool leer_hexa(const std::string& hexa, unsigned char destino[16]) {
  if (hexa.size() != 32) return false;
  for (size_t i = 0; i < 16; ++i) {
    const int alto = valor_hexa(hexa[2 * i]);
    const int bajo = valor_hexa(hexa[2 * i + 1]);
    if (alto < 0 || bajo < 0) return false;
    destino[i] = static_cast<unsigned char>(alto << 4 | bajo);
  }
  return true;
}

}  // namespace

bool fijar_vector_aes(const std::string& hexa) {
  // Parsed into a local so that malformed text leaves g_vector untouched.
  unsigned char nuevo[16];
  if (!leer_hexa(hexa, nuevo)) return false;
  std::lock_guard<std::mutex> guard(g_lock);
  std::memcpy(g_vector, nuevo, sizeof g_vector);
  g_fijado = true;
  return true;
}

void vector_aes(unsigned char destino[16]) {
  std::lock_guard<std::mutex> guard(g_lock);
  // Runs at most once; a later fijar_vector_aes still replaces the default.
  if (!g_fijado) {
    leer_hexa(kVectorAesDefecto, g_vector);
    g_fijado = true;
  }
  std::memcpy(destino, g_vector, sizeof g_vector);
}

}  // namespace NUB
