// Cifra.h -- the registry of ciphers by code and the front end that
// enciphers and deciphers whole buffers through it.
#ifndef KOR_LIBNUB_CIFRA_H
#define KOR_LIBNUB_CIFRA_H

#include <map>

#include "libnub-1.0/nubLog.h"

namespace NUB {

class Cifrado_i;

// The registry never owns the ciphers: every registered cipher must outlive
// it (Cifrado_Pool arranges that). Not thread-safe: one owner thread.
class Cifra : public Logging {
 public:
  Cifra() = default;
  Cifra(const Cifra&) = delete;
  Cifra& operator=(const Cifra&) = delete;

  // 0 when the cipher's code was added; -1 when the code is taken (the
  // first registration stays).
  int registrar(Cifrado_i* metodo);
  // The cipher registered under `codigo` (to store or read keys), or null.
  Cifrado_i* obtener(char codigo) const;

  // The front end. `largo` carries the input length in and the output length
  // out. The result is a new[] array that the caller releases with delete[],
  // or null: for an unregistered code (`largo` unchanged) or a failure of
  // the cipher (`largo` 0; the one-buffer forms also write the cipher's
  // return code to standard error).
  char* cifrar(const char* entrada, int* largo, char codigo);
  // The pieces, in list order, as one input; `largo` is out only.
  char* cifrar(const char** piezas, const int* largos, int cantidad, int* largo, char codigo);
  char* descifrar(const char* entrada, int* largo, char codigo);

 private:
  // The steps both forms of cifrar share around `llamada`, which runs the
  // cipher's operation in allocate mode; `avisar` writes its failure code to
  // standard error.
  template <typename Llamada>
  char* cifrar_con(int* largo, char codigo, bool avisar, Llamada llamada);

  std::map<char, Cifrado_i*> metodos_;
};

}  // namespace NUB

#endif  // KOR_LIBNUB_CIFRA_H
