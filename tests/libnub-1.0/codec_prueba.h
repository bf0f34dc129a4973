// codec_prueba.h -- helpers shared by the codec tests: a log in a temporary
// root, owned results of the front ends and of the ciphers, realistic record
// data, the check that a text shows no bytes of a secret, and the system
// zlib and OpenSSL as independent implementations to check against.
#ifndef KOR_TESTS_LIBNUB_CODEC_PRUEBA_H
#define KOR_TESTS_LIBNUB_CODEC_PRUEBA_H

#include <memory>
#include <random>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/prueba.h"
#include "libnub-1.0/Cifrado_i.h"
#include "libnub-1.0/nubLog.h"
#include "referencias/referencias.h"
#include "support/utilidades.h"

namespace codec_prueba {

using prueba::aes_sistema;
using prueba::hexa;
using prueba::inflar_sistema;
using prueba::registros_ebcdic;
constexpr int kZlib = prueba::kVentanaZlib;
constexpr int kGzip = prueba::kVentanaGzip;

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

inline std::string aleatorios(size_t largo, unsigned semilla = 11) {
  std::mt19937 azar(semilla);
  std::string datos(largo, '\0');
  for (char& c : datos) c = static_cast<char>(azar());
  return datos;
}

}  // namespace codec_prueba

#endif  // KOR_TESTS_LIBNUB_CODEC_PRUEBA_H
