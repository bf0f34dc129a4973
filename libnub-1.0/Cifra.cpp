// Cifra.cpp -- registry and front end of the ciphers.
#include "libnub-1.0/Cifra.h"

#include <cstdio>

#include "libnub-1.0/Cifrado_i.h"

namespace NUB {

int Cifra::registrar(Cifrado_i* metodo) {
  // A null cipher gets the same -1 as a code already taken.
  if (metodo == nullptr) return -1;
  // emplace leaves an existing entry alone, and `second` tells whether this one went in.
  return metodos_.emplace(metodo->codigo, metodo).second ? 0 : -1;
}

Cifrado_i* Cifra::obtener(char codigo) const {
  const auto it = metodos_.find(codigo);
  return it == metodos_.end() ? nullptr : it->second;
}

// Both public forms pass a lambda that hides their different inputs; the lookup, the tracing and
// the rules for `*largo` stay here.
template <typename Llamada>
char* Cifra::cifrar_con(int* largo, char codigo, bool avisar, Llamada llamada) {
  if (largo == nullptr) return nullptr;
  if (traza(55)) log_->log(55, "Cifra::cifrar=>codigo=%c len_in=%d\n", codigo, *largo);
  Cifrado_i* metodo = obtener(codigo);
  if (metodo == nullptr) return nullptr;
  char* salida = nullptr;
  int largo_salida = 0;
  // The output length goes to a local because the one-buffer lambda still reads `*largo` as its
  // input length during this call; `*largo` changes only once the result is known.
  const int resultado = llamada(*metodo, &salida, &largo_salida);
  if (resultado != 0) {
    if (avisar) std::fprintf(stderr, "Cifra::cifra()=>%d\n", resultado);
    *largo = 0;
    return nullptr;
  }
  *largo = largo_salida;
  if (traza(55)) log_->log(55, "Cifra::cifrar=>FIN, len_out=%d\n", largo_salida);
  return salida;
}

char* Cifra::cifrar(const char* entrada, int* largo, char codigo) {
  return cifrar_con(largo, codigo, true, [&](Cifrado_i& metodo, char** salida, int* largo_salida) {
    return metodo.cifrar(salida, largo_salida, entrada, *largo, true);
  });
}

// Failures of the pieces form stay off standard error.
char* Cifra::cifrar(const char** piezas, const int* largos, int cantidad, int* largo, char codigo) {
  // The total input length comes from `largos`, so `*largo` never reaches the cipher here.
  return cifrar_con(largo, codigo, false, [&](Cifrado_i& metodo, char** salida, int* largo_salida) {
    return metodo.cifrar(salida, largo_salida, piezas, largos, cantidad, true);
  });
}

char* Cifra::descifrar(const char* entrada, int* largo, char codigo) {
  if (largo == nullptr) return nullptr;
  if (traza(55)) log_->log(55, "Cifra::descifrar=>codigo=%c\n", codigo);
  Cifrado_i* metodo = obtener(codigo);
  // Returning before `*largo` is touched lets a caller tell an unregistered code (length
  // unchanged) from a cipher failure (length 0).
  if (metodo == nullptr) return nullptr;
  char* salida = nullptr;
  int largo_salida = 0;
  // As in cifrar_con, the results land in locals, and `*largo` stays the input length until the
  // cipher has returned.
  const int resultado = metodo->descifrar(&salida, &largo_salida, entrada, *largo, true);
  if (resultado != 0) {
    std::fprintf(stderr, "Cifra::descifra()=>%d\n", resultado);
    *largo = 0;
    return nullptr;
  }
  *largo = largo_salida;
  if (traza(55)) log_->log(55, "Cifra::descifrar=>FIN\n");
  return salida;
}

}  // namespace NUB
