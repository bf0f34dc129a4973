// argumentos.cpp -- numbers and port lists from the command line.
#include "tools/comun/argumentos.h"

#include "support/utilidades.h"

namespace herramientas {

namespace {

const long long kMaxPuerto = 65535;
const size_t kMaxCifras = 18;  // a long long holds any number this long

}  // namespace

bool leer_numero(const std::string& texto, long long minimo, long long maximo, long long* valor) {
  if (texto.empty() || texto.size() > kMaxCifras) return false;
  long long numero = 0;
  for (char c : texto) {
    if (c < '0' || c > '9') return false;
    numero = numero * 10 + (c - '0');
  }
  if (numero < minimo || numero > maximo) return false;
  *valor = numero;
  return true;
}

bool leer_puertos(const std::string& texto, std::vector<u_short>* puertos) {
  std::vector<u_short> leidos;
  if (!texto.empty()) {
    for (const std::string& pieza : dividir(texto, ',')) {
      long long puerto = 0;
      if (!leer_numero(pieza, 0, kMaxPuerto, &puerto)) return false;
      leidos.push_back(static_cast<u_short>(puerto));
    }
  }
  *puertos = leidos;
  return true;
}

}  // namespace herramientas
