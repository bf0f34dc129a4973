// clave_local.cpp -- installing the session key in a local task's cipher.
#include "local/clave_local.h"

#include <cstring>

#include "libnub-1.0/Cifrado_i.h"
#include "libnub-1.0/huella.h"
#include "local/tiempos.h"

namespace {

// Polls the shared state until the session key is there, then carries it through a stack buffer
// into the caller's cipher pool. A stop request can end the wait early, before the pool has been
// touched.
const char kAes = '3';

}  // namespace

bool instalar_clave_sesion(NUB::Cifrado_Pool& pool, st_wrk& estado, const char* nombre, int nivel_comparacion,
                           const ACE_Time_Value& intervalo, const std::function<bool()>& parar) {
  unsigned char clave[st_wrk::kClave + 1];
  while (!estado.clave_sesion(clave)) {
    if (parar()) return false;
    NUB::volcar_clave(estado.log, 400, clave, sizeof clave);
    if (estado.log != nullptr) estado.log->log(nivel_comparacion, "comparacion %d", 0);
    if (!dormir(intervalo, parar)) return false;
  }
  pool.set_log(estado.log);
  NUB::Cifrado_i* const aes = pool.obtener(kAes);
  if (aes != nullptr)
    aes->set_clave(reinterpret_cast<const char*>(clave), static_cast<int>(st_wrk::kClave), 0);
  std::memset(clave, 0, sizeof clave);
  if (estado.log != nullptr) {
    estado.log->log(400, "%s::svc() clave de encripcion.\n", nombre);
    // Key and length are read back from slot 0, the one filled above, so the log describes what
    // the cipher holds rather than the local buffer.
    if (aes != nullptr)
      NUB::volcar_clave(estado.log, 400, aes->get_clave(0), static_cast<size_t>(aes->get_largo(0)));
  }
  return true;
}
