// canal_prueba.h -- helpers shared by the channel tests: a connected
// loopback pair, raw frames, and independent implementations (OpenSSL,
// system zlib) to read what the channel writes.
#ifndef KOR_TESTS_LIBNUB_CANAL_PRUEBA_H
#define KOR_TESTS_LIBNUB_CANAL_PRUEBA_H

#include <string>
#include <vector>

#include <ace/SOCK_Stream.h>
#include <ace/Time_Value.h>
#include <openssl/evp.h>
#include <zlib.h>

#include "common/par_tcp.h"
#include "libnub-1.0/vector_aes.h"
#include "platform/senales.h"

namespace canal_prueba {

// Seconds any helper waits for the other side before giving up.
const int kEspera = 20;

// A connected loopback pair for a channel test: cliente() connects,
// servidor() is the accepted side. A write to a peer that went away must
// fail, not end the test program.
class ParTcp : public prueba::ParTcp {
 public:
  ParTcp() { plataforma::ignorar_escritura_sin_lector(); }
};

inline bool escribir(ACE_SOCK_Stream& s, const std::string& datos) {
  ACE_Time_Value espera(kEspera);
  return s.send_n(datos.data(), datos.size(), &espera) == static_cast<ssize_t>(datos.size());
}

// Exactly `n` bytes, or what came before the end or the time-out.
inline std::string leer(ACE_SOCK_Stream& s, size_t n) {
  std::string datos(n, '\0');
  size_t leidos = 0;
  ACE_Time_Value espera(kEspera);
  if (n > 0) s.recv_n(&datos[0], n, &espera, &leidos);
  datos.resize(leidos);
  return datos;
}

// Everything until the peer closes its sending side.
inline std::string leer_hasta_cierre(ACE_SOCK_Stream& s) {
  std::string datos;
  char trozo[4096];
  for (;;) {
    ACE_Time_Value espera(kEspera);
    const ssize_t n = s.recv(trozo, sizeof trozo, &espera);
    if (n <= 0) return datos;
    datos.append(trozo, static_cast<size_t>(n));
  }
}

// A frame as the channel reads it: '3', codes, flag, 16-bit length, payload.
inline std::string trama(char bandera, const std::string& carga, char compresion = '0', char cifrado = '0',
                         int largo = -1) {
  if (largo < 0) largo = static_cast<int>(carga.size());
  std::string t = {'3',
                   compresion,
                   cifrado,
                   bandera,
                   static_cast<char>((largo >> 8) & 0xFF),
                   static_cast<char>(largo & 0xFF)};
  return t + carga;
}

// AES-256-CBC with PKCS #7 padding and the process vector, by OpenSSL.
inline bool aes_ssl(bool cifrar, const std::string& clave, const std::string& entrada, std::string* salida) {
  unsigned char vector[16];
  NUB::vector_aes(vector);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::vector<unsigned char> area(entrada.size() + 32);
  int n1 = 0;
  int n2 = 0;
  const auto* k = reinterpret_cast<const unsigned char*>(clave.data());
  const auto* in = reinterpret_cast<const unsigned char*>(entrada.data());
  const int largo = static_cast<int>(entrada.size());
  const bool ok = clave.size() == 32 &&
                  EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, k, vector, cifrar ? 1 : 0) == 1 &&
                  EVP_CipherUpdate(ctx, area.data(), &n1, in, largo) == 1 &&
                  EVP_CipherFinal_ex(ctx, area.data() + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(ctx);
  salida->assign(reinterpret_cast<const char*>(area.data()), ok ? static_cast<size_t>(n1 + n2) : 0);
  return ok;
}

// One zlib stream inflated by the system zlib, its size known.
inline bool inflar(const std::string& z, size_t largo, std::string* salida) {
  salida->assign(largo + 1, '\0');  // never an empty area for zlib
  uLongf destino = static_cast<uLongf>(largo + 1);
  const int rc = uncompress(reinterpret_cast<Bytef*>(&(*salida)[0]), &destino,
                            reinterpret_cast<const Bytef*>(z.data()), static_cast<uLong>(z.size()));
  salida->resize(rc == Z_OK ? destino : 0);
  return rc == Z_OK && destino == largo;
}

}  // namespace canal_prueba

#endif  // KOR_TESTS_LIBNUB_CANAL_PRUEBA_H
