// referencias.h -- independent implementations and realistic data that the
// tests and the benchmarks check the agent against: the system zlib, the
// system's AES-CBC under the process's vector, EBCDIC records as the local
// clients send them, and hexadecimal text.
#ifndef KOR_TESTS_REFERENCIAS_REFERENCIAS_H
#define KOR_TESTS_REFERENCIAS_REFERENCIAS_H

#include <cstddef>
#include <string>

namespace prueba {

// ASCII text translated to EBCDIC.
std::string ebcdic(const std::string& ascii);

// Two hexadecimal digits per byte, upper or lower case.
std::string hexa(const std::string& bytes, bool mayusculas = true);

// EBCDIC text records of 100 to 400 bytes sharing a few field layouts, as
// the local clients send them: whole records, at least `total` bytes.
std::string registros_ebcdic(size_t total, unsigned semilla = 7);

constexpr int kVentanaZlib = 15;       // windowBits of a zlib stream with a 32 KiB window
constexpr int kVentanaGzip = 15 + 16;  // the same window, gzip wrapper

// A zlib stream (32 KiB window) of `datos` at `nivel`, by the system zlib.
std::string deflar_sistema(const std::string& datos, int nivel = 6);

// Inflates with the system zlib; false when the input is not exactly one
// complete stream.
bool inflar_sistema(const std::string& comprimido, int bits, std::string* salida);

// The system's AES-CBC (OpenSSL's on POSIX, CNG on Windows) with PKCS #7
// padding under a key of 16, 24 or 32 bytes and `vector` (the process vector
// when null); false for another key length or when deciphering finds bad
// padding.
bool aes_sistema(bool cifrar, const std::string& clave, const std::string& entrada, std::string* salida,
                 const unsigned char* vector = nullptr);

}  // namespace prueba

#endif  // KOR_TESTS_REFERENCIAS_REFERENCIAS_H
