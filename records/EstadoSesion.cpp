// EstadoSesion.cpp -- the answer, cipher flag and key of one client session.
#include "records/EstadoSesion.h"

#include <chrono>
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

void EstadoSesion::set_respuesta() {
  {
    std::lock_guard<std::mutex> lock(mtx_);
    respuesta_.store(true, std::memory_order_release);
  }
  cambio_.notify_all();
}

EstadoSesion::Espera EstadoSesion::esperar_respuesta(const ACE_Time_Value& espera,
                                                     const std::function<bool()>& parar) {
  const std::chrono::microseconds plazo(espera < ACE_Time_Value::zero
                                            ? 0
                                            : static_cast<long long>(espera.sec()) * 1000000LL + espera.usec());
  std::unique_lock<std::mutex> lock(mtx_);
  cambio_.wait_for(lock, plazo, [&] { return respuesta_.load(std::memory_order_acquire) || parar(); });
  if (respuesta_.load(std::memory_order_acquire)) return Espera::respondida;
  return parar() ? Espera::parada : Espera::vencida;
}

void EstadoSesion::despertar() {
  // Taking the lock orders the caller's flag before a waiter's next look: a
  // waiter that looked before the flag was set is asleep by now, and is
  // woken below.
  { std::lock_guard<std::mutex> lock(mtx_); }
  cambio_.notify_all();
}
