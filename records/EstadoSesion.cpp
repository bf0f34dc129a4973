// EstadoSesion.cpp -- the answer, cipher flag and key of one client session.
#include "records/EstadoSesion.h"

#include <cstring>

#include <cryptopp/misc.h>

EstadoSesion::~EstadoSesion() { CryptoPP::SecureWipeArray(clave_, sizeof clave_); }

void EstadoSesion::set_clave(const unsigned char clave[kClave]) {
  // One writer wins; the key is complete before readers may look at it.
  bool libre = false;
  if (!escribiendo_.compare_exchange_strong(libre, true)) return;
  std::memcpy(clave_, clave, kClave);
  clave_[kClave] = 0;
  clave_lista_.store(true, std::memory_order_release);
}

bool EstadoSesion::clave(unsigned char destino[kClave + 1]) const {
  if (!clave_lista_.load(std::memory_order_acquire)) {
    std::memset(destino, 0, kClave + 1);
    return false;
  }
  std::memcpy(destino, clave_, kClave + 1);
  return true;
}
