// registros.cpp -- building EBCDIC records and showing units on a console.
#include "tools/comun/registros.h"

#include <cstdio>

#include "records/unidades.h"
#include "support/utilidades.h"

namespace herramientas {

namespace {

const char kSeparadorFix = 0x01;

}  // namespace

std::string armar_registro(const std::string& texto) {
  // For "ABC" the record has 4 + 3 = 7 bytes and its length field says 0006. The largest one
  // allowed, 10000 bytes, says 9999, the most that four digits hold.
  const size_t total = kLargoCampo + texto.size();
  if (total > static_cast<size_t>(kMaxRegistro)) return std::string();
  char cifras[kLargoCampo + 1];
  std::snprintf(cifras, sizeof cifras, "%04d", static_cast<int>(total - 1));
  std::string registro = cifras + texto;
  // Translates in place, length digits and text together.
  ascii_a_ebcdic(registro.data(), static_cast<int>(registro.size()), &registro[0]);
  return registro;
}

std::string texto_consola(const char* datos, size_t n, bool ebcdic) {
  std::string texto;
  for (size_t i = 0; i < n && texto.size() < kAnchoTexto; ++i) {
    // The translation comes before the tests below, which expect ASCII.
    const char c =
        ebcdic ? static_cast<char>(ebcdic_a_ascii(static_cast<unsigned char>(datos[i]))) : datos[i];
    if (c == kSeparadorFix) {
      texto += '|';
    } else {
      texto += (c >= 0x20 && c < 0x7F) ? c : '.';
    }
  }
  return texto;
}

std::string clase_unidad(const char* unidad, bool es_latido) {
  if (es_latido) return "heartbeat";
  // Read as a raw byte, without translation. Unless es_latido is set, `unidad` must hold at least
  // kLargoCampo + 1 bytes.
  const char tipo = unidad[kLargoCampo];
  if (es_tipo_bloque(tipo)) return "block " + std::to_string(static_cast<int>(tipo));
  return "record";
}

}  // namespace herramientas
