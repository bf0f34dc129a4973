// Cifrado_nulo.cpp -- the identity cipher.
#include "libnub-1.0/Cifrado_nulo.h"

#include "libnub-1.0/codec_comun.h"

namespace NUB {

// Passes data through unchanged: both cifrar forms and descifrar hand their arguments to
// codec::identidad, and the key methods hold no state, so either direction gives back the bytes it
// was given.
Cifrado_nulo::Cifrado_nulo() : Cifrado_i('0', "Cifrado NULA") {}

int Cifrado_nulo::cifrar(char** salida, int* largo_salida, const char* entrada, int largo_entrada,
                         bool asignar) {
  return codec::identidad(salida, largo_salida, entrada, largo_entrada, asignar);
}

int Cifrado_nulo::cifrar(char** salida, int* largo_salida, const char** piezas, const int* largos,
                         int cantidad, bool asignar) {
  // The list form is supported here, unlike in Cifrado_des and Cifrado_rsa, which answer -1.
  return codec::identidad(salida, largo_salida, piezas, largos, cantidad, asignar);
}

int Cifrado_nulo::descifrar(char** salida, int* largo_salida, const char* entrada, int largo_entrada,
                            bool asignar) {
  return codec::identidad(salida, largo_salida, entrada, largo_entrada, asignar);
}

const char* Cifrado_nulo::texto_error(int codigo_retorno) { return codigo_retorno == 0 ? "OK" : "ERROR"; }

void Cifrado_nulo::set_clave(const char*, int, int) {}

void Cifrado_nulo::generar_clave(const char*, int) {}

const char* Cifrado_nulo::get_clave(int) { return nullptr; }

int Cifrado_nulo::get_largo(int) { return 0; }

// Being false for any slot keeps Com::verificar_clave from starting a key exchange under this
// code.
bool Cifrado_nulo::requiere_clave(int) { return false; }

}  // namespace NUB
