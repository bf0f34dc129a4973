// respuesta_host.h -- the host's answer to a presentation: how it is told
// apart from the other records of the host's stream, and its fields.
#ifndef KOR_HOST_RESPUESTA_HOST_H
#define KOR_HOST_RESPUESTA_HOST_H

#include "host/clave_sesion.h"

// The fields of the answer, translated from EBCDIC to ASCII.
struct RespuestaHost {
  static constexpr int kLargoMinimo = 42;  // the fields end at byte 41
  static constexpr int kLargoSesion = 10;

  char sesion[kLargoSesion + 1] = {};          // bytes 31 to 40
  char fecha[kLargoFechaSesion + 1] = {};      // bytes 10 to 15, yymmdd
  char cifrado[2] = {};                        // byte 41
  bool encriptar = false;                      // the flag is 'S'
};

// True when the complete unit of `largo` bytes at `registro` is the answer:
// a record (not a block) of at least 42 bytes whose message type, bytes 27
// to 30, is "0007" in EBCDIC; then its fields are in `*respuesta`. Nothing
// beyond `largo` bytes is read, and nothing at all of a unit too short.
bool tomar_respuesta(const char* registro, int largo, RespuestaHost* respuesta);

#endif  // KOR_HOST_RESPUESTA_HOST_H
