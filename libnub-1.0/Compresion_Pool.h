// Compresion_Pool.h -- one instance of every compression method, owned, and
// a registry already filled with them.
#ifndef KOR_LIBNUB_COMPRESION_POOL_H
#define KOR_LIBNUB_COMPRESION_POOL_H

#include <memory>
#include <vector>

#include "libnub-1.0/Comprime.h"
#include "libnub-1.0/nubLog.h"

namespace NUB {

class Compresion_i;

// Every user that compresses holds its own pool; a pool is never shared
// between threads.
class Compresion_Pool : public Logging {
 public:
  Compresion_Pool();
  ~Compresion_Pool() override;
  Compresion_Pool(const Compresion_Pool&) = delete;
  Compresion_Pool& operator=(const Compresion_Pool&) = delete;

  // Gives the log to the pool and its registry, so the front end traces;
  // "LOGGING ON..." / "LOGGING OFF..." are written once.
  void set_log(nubLog* log);

  Comprime& comprime() { return comprime_; }

  // The front end of the registry (see Comprime).
  char* comprimir(const char* entrada, int* largo, char codigo) {
    return comprime_.comprimir(entrada, largo, codigo);
  }
  char* comprimir(const char** piezas, const int* largos, int cantidad, int* largo, char codigo) {
    return comprime_.comprimir(piezas, largos, cantidad, largo, codigo);
  }
  char* descomprimir(const char* entrada, int* largo, char codigo) {
    return comprime_.descomprimir(entrada, largo, codigo);
  }
  Compresion_i* obtener(char codigo) const { return comprime_.obtener(codigo); }

 private:
  Comprime comprime_;
  std::vector<std::unique_ptr<Compresion_i>> metodos_;
};

}  // namespace NUB

#endif  // KOR_LIBNUB_COMPRESION_POOL_H
