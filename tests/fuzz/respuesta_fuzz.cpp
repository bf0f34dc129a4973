// respuesta_fuzz.cpp -- feeds arbitrary complete units to the recognition of
// the host's answer to a presentation, and answers built from the input to
// the taking of its fields. The unit is recognised exactly when it is a
// record of at least 42 bytes with "0007" (EBCDIC) at bytes 27 to 30; the
// fields read back as they were written; nothing outside the unit is read.
//
// Input: the unit itself; its first bytes also give the fields of the
// answer built for the round trip.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_comun.h"
#include "host/respuesta_host.h"
#include "records/unidades.h"
#include "support/utilidades.h"

namespace {

using fuzz::comprobar;

const unsigned char kTipo[4] = {0xF0, 0xF0, 0xF0, 0xF7};

void probar_unidad(const uint8_t* datos, size_t n) {
  const std::vector<char> unidad = fuzz::copia(datos, n);
  RespuestaHost r;
  const bool es = tomar_respuesta(unidad.data(), static_cast<int>(n), &r);
  const bool esperado = n >= static_cast<size_t>(RespuestaHost::kLargoMinimo) &&
                        !es_tipo_bloque(unidad[kLargoCampo]) && std::memcmp(unidad.data() + 27, kTipo, 4) == 0;
  comprobar(es == esperado);
  if (!es) return;
  char sesion[RespuestaHost::kLargoSesion];
  ebcdic_a_ascii(unidad.data() + 31, RespuestaHost::kLargoSesion, sesion);
  comprobar(std::memcmp(r.sesion, sesion, sizeof sesion) == 0 && r.sesion[RespuestaHost::kLargoSesion] == '\0');
  comprobar(r.fecha[kLargoFechaSesion] == '\0' && r.cifrado[1] == '\0');
  comprobar(r.encriptar == (r.cifrado[0] == 'S'));
}

// An answer with fields taken from the input, made of characters that
// survive the round trip through EBCDIC.
void probar_ida_y_vuelta(const uint8_t* datos, size_t n) {
  std::string sesion, fecha;
  for (size_t i = 0; i < 10; ++i) sesion += static_cast<char>('0' + (i < n ? datos[i] : 0) % 10);
  for (size_t i = 10; i < 16; ++i) fecha += static_cast<char>('0' + (i < n ? datos[i] : 0) % 10);
  const bool cifrado = n > 16 && (datos[16] & 1) != 0;
  const size_t largo = RespuestaHost::kLargoMinimo + (n > 17 ? datos[17] % 64 : 0);

  std::string texto(largo, ' ');
  texto.replace(0, 4, "0041");
  texto.replace(10, 6, fecha);
  texto.replace(27, 4, "0007");
  texto.replace(31, 10, sesion);
  texto[41] = cifrado ? 'S' : 'N';
  std::vector<char> unidad(largo);
  ascii_a_ebcdic(texto.data(), static_cast<int>(largo), unidad.data());
  RespuestaHost r;
  comprobar(tomar_respuesta(unidad.data(), static_cast<int>(largo), &r));
  comprobar(sesion == r.sesion && fecha == r.fecha && r.encriptar == cifrado);
  // One byte short is not an answer, nor is a block.
  comprobar(!tomar_respuesta(unidad.data(), RespuestaHost::kLargoMinimo - 1, &r));
  unidad[kLargoCampo] = kBloqueEmpaquetado;
  comprobar(!tomar_respuesta(unidad.data(), static_cast<int>(largo), &r));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  probar_unidad(datos, n);
  probar_ida_y_vuelta(datos, n);
  return 0;
}
