// respuesta_host.cpp -- recognising the host's answer and taking its fields.
#include "host/respuesta_host.h"

#include <cstring>

#include "records/unidades.h"
#include "support/utilidades.h"

namespace {

const int kOffsetFecha = 10;
const int kOffsetTipo = 27;
const int kOffsetSesion = 31;
const int kOffsetCifrado = 41;
const unsigned char kTipoRespuesta[4] = {0xF0, 0xF0, 0xF0, 0xF7};  // "0007" in EBCDIC

}  // namespace

bool tomar_respuesta(const char* registro, int largo, RespuestaHost* respuesta) {
  // The order of the tests matters: the null and length checks come first, so the block test and
  // the type comparison read only within the 42 bytes. On false, `*respuesta` keeps its old
  // contents.
  if (registro == nullptr || largo < RespuestaHost::kLargoMinimo || es_tipo_bloque(registro[kLargoCampo]) ||
      std::memcmp(registro + kOffsetTipo, kTipoRespuesta, sizeof kTipoRespuesta) != 0)
    return false;
  *respuesta = RespuestaHost();
  ebcdic_a_ascii(registro + kOffsetSesion, RespuestaHost::kLargoSesion, respuesta->sesion);
  ebcdic_a_ascii(registro + kOffsetFecha, static_cast<int>(kLargoFechaSesion), respuesta->fecha);
  ebcdic_a_ascii(registro + kOffsetCifrado, 1, respuesta->cifrado);
  // Compared after translation, hence with the ASCII 'S' and not its EBCDIC code 0xE2; any other
  // character leaves `encriptar` false.
  respuesta->encriptar = respuesta->cifrado[0] == 'S';
  return true;
}
