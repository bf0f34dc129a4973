// mcas_prueba.h -- what a session of the MCAS role delivered to the test
// host, taken apart with the independent codecs.
#ifndef KOR_TESTS_COMMON_MCAS_PRUEBA_H
#define KOR_TESTS_COMMON_MCAS_PRUEBA_H

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "common/host_prueba.h"
#include "local/bloques_prueba.h"
#include "records/unidades.h"

namespace prueba {

// The records that reached the host on connection `s` until `total` bytes
// are in (or 20 s have passed): blocks (of kind 2 when `clave` is given,
// else 1) unpacked with system zlib and OpenSSL under `clave`. Only the
// client's first record goes as a record (it follows the presentation,
// before the answer); any later unit outside a block of the answer's kind
// fails the test.
inline std::string recibir_mcas(HostPrueba& host, int s, size_t total, const std::string& clave) {
  std::string recibidos;
  size_t visto = 0;
  const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (recibidos.size() < total && std::chrono::steady_clock::now() < fin) {
    if (!host.esperar_unidades(s, visto + 1, 1)) continue;
    const std::string unidad = host.unidades(s)[visto++];
    if (es_tipo_bloque(unidad[kLargoCampo])) {
      EXPECT_EQ(clave.empty() ? kBloqueComprimido : kBloqueCifrado, unidad[kLargoCampo]) << "unit " << visto - 1;
      recibidos += abrir_bloque(unidad, clave);
    } else {
      EXPECT_EQ(1u, visto) << "a record after the first one reached the host outside a block";
      recibidos += unidad;
    }
  }
  return recibidos;
}

}  // namespace prueba

#endif  // KOR_TESTS_COMMON_MCAS_PRUEBA_H
