// Comprime.h -- the registry of compression methods by code and the front
// end that compresses and decompresses whole buffers through it.
#ifndef KOR_LIBNUB_COMPRIME_H
#define KOR_LIBNUB_COMPRIME_H

#include <map>

#include "libnub-1.0/nubLog.h"

namespace NUB {

class Compresion_i;

// The registry never owns the methods: every registered method must outlive
// it (Compresion_Pool arranges that). Not thread-safe: one owner thread.
class Comprime : public Logging {
 public:
  Comprime() = default;
  Comprime(const Comprime&) = delete;
  Comprime& operator=(const Comprime&) = delete;

  // 0 when the method's code was added; -1 when the code is taken (the
  // first registration stays).
  int registrar(Compresion_i* metodo);
  // The method registered under `codigo`, or null.
  Compresion_i* obtener(char codigo) const;

  // The front end. `largo` carries the input length in and the output length
  // out. The result is a new[] array that the caller releases with delete[],
  // or null: for an unregistered code (`largo` unchanged) or a failure of
  // the method (`largo` 0).
  char* comprimir(const char* entrada, int* largo, char codigo);
  // The pieces, in list order, compressed as one input; `largo` is out only.
  char* comprimir(const char** piezas, const int* largos, int cantidad, int* largo, char codigo);
  char* descomprimir(const char* entrada, int* largo, char codigo);

 private:
  // The steps both forms of comprimir share around `llamada`, which runs
  // the method's operation in allocate mode.
  template <typename Llamada>
  char* comprimir_con(int* largo, char codigo, Llamada llamada);

  std::map<char, Compresion_i*> metodos_;
};

}  // namespace NUB

#endif  // KOR_LIBNUB_COMPRIME_H
