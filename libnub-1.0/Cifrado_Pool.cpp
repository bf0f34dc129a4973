// Cifrado_Pool.cpp -- the pool of ciphers.
#include "libnub-1.0/Cifrado_Pool.h"

#include "libnub-1.0/Cifrado_aes.h"
#include "libnub-1.0/Cifrado_des.h"
#include "libnub-1.0/Cifrado_i.h"
#include "libnub-1.0/Cifrado_nulo.h"
#include "libnub-1.0/Cifrado_rsa.h"

namespace NUB {

Cifrado_Pool::Cifrado_Pool() {
  metodos_.emplace_back(new Cifrado_aes());
  metodos_.emplace_back(new Cifrado_rsa());
  metodos_.emplace_back(new Cifrado_des());
  metodos_.emplace_back(new Cifrado_nulo());
  for (const auto& metodo : metodos_) cifra_.registrar(metodo.get());
}

// The ciphers (and their keys) go first, then the registry that pointed to them.
Cifrado_Pool::~Cifrado_Pool() { metodos_.clear(); }

void Cifrado_Pool::set_log(nubLog* log) {
  cifra_.set_log(log);
  log_ = log;
}

}  // namespace NUB
