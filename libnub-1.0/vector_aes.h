// vector_aes.h -- the initialisation vector that every AES cipher of the
// process uses. It comes from the VECTOR_AES setting, installed once at
// start-up before any cipher runs; without configuration (tests, tools) the
// default below applies. It must equal the peer's value.
#ifndef KOR_LIBNUB_VECTOR_AES_H
#define KOR_LIBNUB_VECTOR_AES_H

#include <string>

namespace NUB {

// The default vector as 32 hexadecimal digits (the VECTOR_AES default).
extern const char kVectorAesDefecto[];

// Installs the vector given as 32 hexadecimal digits. Returns false and
// changes nothing when the text is not exactly that.
bool fijar_vector_aes(const std::string& hexa);

// Copies the current 16-byte vector into `destino`.
void vector_aes(unsigned char destino[16]);

}  // namespace NUB

#endif  // KOR_LIBNUB_VECTOR_AES_H
