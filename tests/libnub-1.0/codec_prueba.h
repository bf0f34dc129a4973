// codec_prueba.h -- helpers shared by the codec tests: a log in a temporary
// root, owned results of the front ends and of the ciphers, realistic record
// data, the check that a text shows no bytes of a secret, and the system
// zlib and OpenSSL as independent implementations to check against.
#ifndef KOR_TESTS_LIBNUB_CODEC_PRUEBA_H
#define KOR_TESTS_LIBNUB_CODEC_PRUEBA_H

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include "common/prueba.h"
#include "libnub-1.0/Cifrado_i.h"
#include "libnub-1.0/nubLog.h"
#include "libnub-1.0/vector_aes.h"
#include "support/utilidades.h"

namespace codec_prueba {

// A result of a front end or of a method in allocate mode (new[]).
using Resultado = std::unique_ptr<char[]>;

inline std::string texto(const char* p, int n) { return p == nullptr ? std::string() : std::string(p, n); }
inline std::string texto(const Resultado& r, int n) { return texto(r.get(), n); }

// One operation of a cipher in allocate mode on `datos`: its return code,
// and on success the result in *salida (left alone otherwise).
using OperacionCifrado = int (NUB::Cifrado_i::*)(char**, int*, const char*, int, bool);
inline int en_texto(NUB::Cifrado_i& metodo, OperacionCifrado operacion, const std::string& datos,
                    std::string* salida) {
  char* s = nullptr;
  int largo = 0;
  const int rc = (metodo.*operacion)(&s, &largo, datos.data(), static_cast<int>(datos.size()), true);
  Resultado r(s);
  if (rc == 0) *salida = texto(r, largo);
  return rc;
}
inline int cifrar(NUB::Cifrado_i& metodo, const std::string& datos, std::string* salida) {
  return en_texto(metodo, &NUB::Cifrado_i::cifrar, datos, salida);
}
inline int descifrar(NUB::Cifrado_i& metodo, const std::string& datos, std::string* salida) {
  return en_texto(metodo, &NUB::Cifrado_i::descifrar, datos, salida);
}

// Two hexadecimal digits per byte, upper or lower case.
inline std::string hexa(const std::string& bytes, bool mayusculas) {
  std::string resultado;
  for (unsigned char c : bytes) {
    char par[3];
    std::snprintf(par, sizeof par, mayusculas ? "%02X" : "%02x", c);
    resultado += par;
  }
  return resultado;
}

// Fails the current test when `texto` shows `muestra`, some bytes of a
// secret, raw or as hexadecimal in either case.
inline void sin_muestra(const std::string& texto, const std::string& muestra) {
  EXPECT_THAT(texto, ::testing::Not(::testing::HasSubstr(muestra)));
  EXPECT_THAT(texto, ::testing::Not(::testing::HasSubstr(hexa(muestra, true))));
  EXPECT_THAT(texto, ::testing::Not(::testing::HasSubstr(hexa(muestra, false))));
}

// A log with threshold `nivel` in a temporary root. It writes its opening
// lines to standard error, so create it before capturing standard error.
class LogTemporal {
 public:
  explicit LogTemporal(int nivel)
      : raiz_("KORROOTDIR", dir_.ruta()), log_(NUB::crear_log("CODECS", "log", "KORROOTDIR", 10, 2)) {
    if (log_) log_->set_nivel(nivel);
  }
  NUB::nubLog* get() const { return log_.get(); }
  std::string contenido() const { return prueba::leer_archivo(dir_ / "log/CODECS.log"); }

 private:
  prueba::DirectorioTemporal dir_;
  prueba::VariableEntorno raiz_;
  std::unique_ptr<NUB::nubLog> log_;
};

// EBCDIC text records of 100 to 400 bytes sharing a few field layouts, as
// the local clients send them: about `total` bytes.
inline std::string registros_ebcdic(size_t total, unsigned semilla = 7) {
  static const char* const kCampos[] = {"ORDEN", "COMPRA", "VENTA",   "CANCELA",
                                        "BONO",  "ACCION", "CLIENTE", "PLAZO"};
  std::mt19937 azar(semilla);
  std::string datos;
  while (datos.size() < total) {
    const size_t largo = 100 + azar() % 301;
    std::string registro;
    char cabecera[64];
    std::snprintf(cabecera, sizeof cabecera, "%04zu1KOR%06u%s", largo,
                  static_cast<unsigned>(azar() % 1000000), kCampos[azar() % 8]);
    registro = cabecera;
    while (registro.size() < largo) {
      char campo[48];
      std::snprintf(campo, sizeof campo, "|%s=%08u;%-10s", kCampos[azar() % 8],
                    static_cast<unsigned>(azar() % 100000), kCampos[azar() % 8]);
      registro += campo;
    }
    registro.resize(largo);
    ascii_a_ebcdic(registro.data(), static_cast<int>(registro.size()), registro.data());
    datos += registro;
  }
  return datos;
}

inline std::string aleatorios(size_t largo, unsigned semilla = 11) {
  std::mt19937 azar(semilla);
  std::string datos(largo, '\0');
  for (char& c : datos) c = static_cast<char>(azar());
  return datos;
}

constexpr int kZlib = 15;       // windowBits of a zlib stream with a 32 KiB window
constexpr int kGzip = 15 + 16;  // the same window, gzip wrapper

// Inflates with the system zlib; false when the input is not exactly one
// complete stream.
inline bool inflar_sistema(const std::string& comprimido, int bits, std::string* salida) {
  z_stream z{};
  if (inflateInit2(&z, bits) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(comprimido.data()));
  z.avail_in = static_cast<uInt>(comprimido.size());
  salida->clear();
  int rc = Z_OK;
  char trozo[16384];
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(trozo);
    z.avail_out = sizeof trozo;
    rc = inflate(&z, Z_NO_FLUSH);
    salida->append(trozo, sizeof trozo - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  const bool completo = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return completo;
}

// OpenSSL's AES-CBC with PKCS #7 padding under a key of 16, 24 or 32 bytes
// and `vector` (the process vector when null); false for another key length
// or when deciphering finds bad padding.
inline bool aes_openssl(bool cifrar, const std::string& clave, const std::string& entrada,
                        std::string* salida, const unsigned char* vector = nullptr) {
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
  std::vector<unsigned char> area(entrada.size() + 32);
  int n = 0;
  int final = 0;
  const bool ok =
      cbc != nullptr &&
      EVP_CipherInit_ex(ctx, cbc, nullptr, reinterpret_cast<const unsigned char*>(clave.data()), vector,
                        cifrar ? 1 : 0) == 1 &&
      EVP_CipherUpdate(ctx, area.data(), &n, reinterpret_cast<const unsigned char*>(entrada.data()),
                       static_cast<int>(entrada.size())) == 1 &&
      EVP_CipherFinal_ex(ctx, area.data() + n, &final) == 1;
  EVP_CIPHER_CTX_free(ctx);
  salida->assign(reinterpret_cast<const char*>(area.data()), ok ? static_cast<size_t>(n + final) : 0);
  return ok;
}

}  // namespace codec_prueba

#endif  // KOR_TESTS_LIBNUB_CODEC_PRUEBA_H
