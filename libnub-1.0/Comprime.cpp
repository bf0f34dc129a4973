// Comprime.cpp -- registry and front end of the compression methods.
#include "libnub-1.0/Comprime.h"

#include "libnub-1.0/Compresion_i.h"

namespace NUB {

// Maps one-character codes to borrowed method objects and runs whole-buffer operations through
// them. Both forms of compression pass a lambda to one shared routine, which finds the method,
// runs the lambda and turns the method's 0 or -1 into a buffer or null. Methods must be registered
// before their codes are used; a second registration of a code changes nothing.
int Comprime::registrar(Compresion_i* metodo) {
  if (metodo == nullptr) return -1;
  return metodos_.emplace(metodo->codigo, metodo).second ? 0 : -1;
}

Compresion_i* Comprime::obtener(char codigo) const {
  const auto it = metodos_.find(codigo);
  return it == metodos_.end() ? nullptr : it->second;
}

template <typename Llamada>
char* Comprime::comprimir_con(int* largo, char codigo, Llamada llamada) {
  if (largo == nullptr) return nullptr;
  if (traza(55)) log_->log(55, "Comprime::comprimir=>codigo=%c len_in=%d\n", codigo, *largo);
  Compresion_i* metodo = obtener(codigo);
  if (metodo == nullptr) return nullptr;
  char* salida = nullptr;
  // The output length has its own variable because the single-buffer lambda still reads the input
  // length from *largo while the method runs.
  int largo_salida = 0;
  if (llamada(*metodo, &salida, &largo_salida) != 0) {
    *largo = 0;
    return nullptr;
  }
  *largo = largo_salida;
  if (traza(55)) log_->log(55, "Comprime::comprimir=>FIN, len_out=%d\n", largo_salida);
  // An empty result is still a non-null array with length 0, so success is told by the pointer,
  // not by the length.
  return salida;
}

char* Comprime::comprimir(const char* entrada, int* largo, char codigo) {
  // Capturing by reference works because the lambda is called before this function returns.
  return comprimir_con(largo, codigo, [&](Compresion_i& metodo, char** salida, int* largo_salida) {
    return metodo.comprimir(salida, largo_salida, entrada, *largo, true);
  });
}

char* Comprime::comprimir(const char** piezas, const int* largos, int cantidad, int* largo, char codigo) {
  return comprimir_con(largo, codigo, [&](Compresion_i& metodo, char** salida, int* largo_salida) {
    return metodo.comprimir(salida, largo_salida, piezas, largos, cantidad, true);
  });
}

char* Comprime::descomprimir(const char* entrada, int* largo, char codigo) {
  if (largo == nullptr) return nullptr;
  if (traza(55)) log_->log(55, "Comprime::descomprimir=>codigo=%c\n", codigo);
  Compresion_i* metodo = obtener(codigo);
  if (metodo == nullptr) return nullptr;
  char* salida = nullptr;
  int largo_salida = 0;
  if (metodo->descomprimir(&salida, &largo_salida, entrada, *largo, true) != 0) {
    *largo = 0;
    return nullptr;
  }
  *largo = largo_salida;
  if (traza(55)) log_->log(55, "Comprime::descomprimir=>FIN\n");
  return salida;
}

}  // namespace NUB
