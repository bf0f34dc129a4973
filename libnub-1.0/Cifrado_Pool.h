// Cifrado_Pool.h -- one instance of every cipher, owned, and a registry
// already filled with them.
#ifndef KOR_LIBNUB_CIFRADO_POOL_H
#define KOR_LIBNUB_CIFRADO_POOL_H

#include <memory>
#include <vector>

#include "libnub-1.0/Cifra.h"
#include "libnub-1.0/nubLog.h"

namespace NUB {

class Cifrado_i;

// Every user holds its own pool, so keys are per pool: a key stored in one
// task's pool is invisible to another. A pool is never shared between
// threads.
class Cifrado_Pool : public Logging {
 public:
  Cifrado_Pool();
  ~Cifrado_Pool() override;
  Cifrado_Pool(const Cifrado_Pool&) = delete;
  Cifrado_Pool& operator=(const Cifrado_Pool&) = delete;

  // Gives the log to the pool and its registry, so the front end traces;
  // "LOGGING ON..." / "LOGGING OFF..." are written once.
  void set_log(nubLog* log);

  Cifra& cifra() { return cifra_; }

  // The front end of the registry (see Cifra).
  char* cifrar(const char* entrada, int* largo, char codigo) { return cifra_.cifrar(entrada, largo, codigo); }
  char* cifrar(const char** piezas, const int* largos, int cantidad, int* largo, char codigo) {
    return cifra_.cifrar(piezas, largos, cantidad, largo, codigo);
  }
  char* descifrar(const char* entrada, int* largo, char codigo) {
    return cifra_.descifrar(entrada, largo, codigo);
  }
  Cifrado_i* obtener(char codigo) const { return cifra_.obtener(codigo); }

 private:
  Cifra cifra_;
  std::vector<std::unique_ptr<Cifrado_i>> metodos_;
};

}  // namespace NUB

#endif  // KOR_LIBNUB_CIFRADO_POOL_H
