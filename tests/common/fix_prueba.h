// fix_prueba.h -- FIX messages as the tests' clients and hosts send them.
#ifndef KOR_TESTS_COMMON_FIX_PRUEBA_H
#define KOR_TESTS_COMMON_FIX_PRUEBA_H

#include <cstdio>
#include <string>

namespace prueba {

// A FIX 4.4 message around `cuerpo` (the fields after BodyLength, each ended
// by SOH), with its BodyLength and CheckSum.
inline std::string mensaje_fix(const std::string& cuerpo) {
  std::string m =
      "8=FIX.4.4\x01"
      "9=" +
      std::to_string(cuerpo.size()) + "\x01" + cuerpo;
  unsigned suma = 0;
  for (unsigned char c : m) suma += c;
  char cola[16];
  std::snprintf(cola, sizeof cola, "10=%03u\x01", suma % 256);
  return m + cola;
}

// A NewOrderSingle numbered `n`.
inline std::string orden_fix(int n) {
  return mensaje_fix(
      "35=D\x01"
      "34=" +
      std::to_string(n) +
      "\x01"
      "49=CLI\x01"
      "56=MKT\x01"
      "11=ORD" +
      std::to_string(n) +
      "\x01"
      "55=ABC\x01"
      "54=1\x01"
      "38=100\x01");
}

}  // namespace prueba

#endif  // KOR_TESTS_COMMON_FIX_PRUEBA_H
