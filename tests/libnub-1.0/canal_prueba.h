// canal_prueba.h -- helpers shared by the channel tests: a connected
// loopback pair and raw frames.
#ifndef KOR_TESTS_LIBNUB_CANAL_PRUEBA_H
#define KOR_TESTS_LIBNUB_CANAL_PRUEBA_H

#include <string>

#include <ace/SOCK_Stream.h>
#include <ace/Time_Value.h>

#include "common/par_tcp.h"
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

}  // namespace canal_prueba

#endif  // KOR_TESTS_LIBNUB_CANAL_PRUEBA_H
