// ClienteRegistros.cpp -- records out, records back.
#include "tools/korcliente/ClienteRegistros.h"

#include <cstdio>
#include <fstream>

#include "records/unidades.h"
#include "support/utilidades.h"
#include "tools/comun/registros.h"

// Sends records made from a file's lines or from generated text, and cuts what comes back into
// units. preparar loads and checks the file, so it must succeed before cantidad and unidad are
// used with one. The key of a record is its complete bytes, length field included: unidad returns
// the record as its own key, and tomar passes the received bytes to recibido in the same form.
// Equal lines therefore have equal keys.
ClienteRegistros::ClienteRegistros(const OpcionesCliente& opciones, herramientas::Pantalla& pantalla)
    : Cliente(opciones, pantalla, "records") {}

bool ClienteRegistros::preparar(std::string* error) {
  if (opciones_.archivo.empty()) return true;
  std::ifstream archivo(opciones_.archivo, std::ios::binary);
  if (!archivo) {
    *error = "cannot read " + opciones_.archivo;
    return false;
  }
  for (std::string linea; std::getline(archivo, linea);) {
    // The file is opened as binary, so a CRLF line still ends in '\r' here. An empty line is not
    // skipped.
    if (!linea.empty() && linea.back() == '\r') linea.pop_back();
    if (herramientas::armar_registro(opciones_.codigo + linea).empty()) {
      *error =
          opciones_.archivo + ": line " + std::to_string(lineas_.size() + 1) + " is too long for a record";
      return false;
    }
    lineas_.push_back(linea);
  }
  return true;
}

long ClienteRegistros::cantidad() const {
  // With a file, its line count decides and the -n count is ignored.
  return opciones_.archivo.empty() ? opciones_.cantidad : static_cast<long>(lineas_.size());
}

std::string ClienteRegistros::unidad(long i, std::string* clave) {
  const std::string texto =
      opciones_.archivo.empty() ? texto_generado(i) : opciones_.codigo + lineas_[static_cast<size_t>(i)];
  *clave = herramientas::armar_registro(texto);
  return *clave;
}

std::string ClienteRegistros::texto_generado(long i) const {
  char cabeza[32];
  std::snprintf(cabeza, sizeof cabeza, "%.4s %08ld ", opciones_.codigo.c_str(), i + 1);
  std::string texto = cabeza;
  // `largo` includes the length field, so the text gets only the rest. The letters run from a to z
  // and start again.
  for (int j = 0; static_cast<int>(texto.size()) < opciones_.largo - kLargoCampo; ++j) {
    texto += static_cast<char>('a' + j % 26);
  }
  // Changes nothing unless the head alone is already longer than the text may be.
  texto.resize(static_cast<size_t>(opciones_.largo - kLargoCampo));
  return texto;
}

bool ClienteRegistros::cortar(std::string& entrada) {
  const Recorrido r = cortar_unidades(entrada.data(), static_cast<int>(entrada.size()),
                                      [this](const char* unidad, int largo, bool es_latido) {
                                        tomar(unidad, static_cast<size_t>(largo), es_latido);
                                        return true;
                                      });
  // Units before the damage have already gone to tomar. With no known length for the damaged one,
  // there is no place to resume.
  if (r.fin == FinRecorrido::danada) {
    char hexa[2 * kCabeceraBloque + 1];
    a_hexa(reinterpret_cast<const unsigned char*>(entrada.data() + r.indice), kCabeceraBloque, hexa);
    pantalla_.error("damaged unit head %s: what follows cannot be cut", hexa);
    return false;
  }
  // Drops what was walked over and keeps an incomplete last unit for the next call.
  entrada.erase(0, static_cast<size_t>(r.indice));
  return true;
}

// Only records match: blocks and heartbeats are counted and shown.
void ClienteRegistros::tomar(const char* unidad, size_t largo, bool es_latido) {
  // The heartbeat test comes first, so the byte after the length field is read only in other
  // units.
  const bool registro = !es_latido && !es_tipo_bloque(unidad[kLargoCampo]);
  pantalla_.unidad("", "<-", largo, herramientas::clase_unidad(unidad, es_latido),
                   registro ? herramientas::texto_consola(unidad + kLargoCampo, largo - kLargoCampo, true)
                            : std::string());
  recibido(registro ? std::string(unidad, largo) : std::string());
}
