// clave_sesion.h -- the session key both ends derive from the date of the
// host's answer to a presentation.
#ifndef KOR_HOST_CLAVE_SESION_H
#define KOR_HOST_CLAVE_SESION_H

#include <cstddef>
#include <string>

const size_t kLargoClaveSesion = 32;
const size_t kLargoFechaSesion = 6;

// MD5 of the 9-character `prefijo`, the 6 date characters (yymmdd, ASCII)
// at `fecha` and one zero byte, written twice into `clave` (32 bytes): an
// AES-256 key. Key material: never log it.
void derivar_clave_sesion(const std::string& prefijo, const char* fecha, unsigned char* clave);

#endif  // KOR_HOST_CLAVE_SESION_H
