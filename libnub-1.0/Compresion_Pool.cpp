// Compresion_Pool.cpp -- the pool of compression methods.
#include "libnub-1.0/Compresion_Pool.h"

#include "libnub-1.0/Compresion_gzip.h"
#include "libnub-1.0/Compresion_i.h"
#include "libnub-1.0/Compresion_nula.h"
#include "libnub-1.0/Compresion_zlib.h"

namespace NUB {

Compresion_Pool::Compresion_Pool() {
  metodos_.emplace_back(new Compresion_gzip());
  metodos_.emplace_back(new Compresion_zlib());
  metodos_.emplace_back(new Compresion_nula());
  for (const auto& metodo : metodos_) comprime_.registrar(metodo.get());
}

// The methods go first, then the registry that pointed to them.
Compresion_Pool::~Compresion_Pool() { metodos_.clear(); }

void Compresion_Pool::set_log(nubLog* log) {
  comprime_.set_log(log);
  log_ = log;
}

}  // namespace NUB
