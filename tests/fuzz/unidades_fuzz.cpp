// unidades_fuzz.cpp -- feeds arbitrary bytes to the unit-size functions, to
// the Fix-kind head that REG_ReadFix parses, and to the agent's one cutter
// in the ways production drives it: a peer's stream received in pieces and
// cut with heartbeats (the host reader, the local reader record by record),
// the same with a block that stops admitting units (the local reader
// gathering), and decompressed records split by the record rule alone (the
// Fix-kind writer). Any read outside the bytes given, a cut that stands
// still or goes back, a unit outside the buffer or a size out of its range
// aborts.
//
// Input: the first byte chooses the sizes of the successive receives and
// the block's room; the rest is the byte stream.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_comun.h"
#include "records/unidades.h"

namespace {

using fuzz::comprobar;
using fuzz::copia;

void probar_cabeceras(const uint8_t* datos, size_t n) {
  if (n >= static_cast<size_t>(kCabeceraBloque)) {
    const std::vector<char> cabecera = copia(datos, kCabeceraBloque);
    const int registro = largo_registro(cabecera.data());
    const int unidad = largo_unidad(cabecera.data());
    // Only 4 EBCDIC digits give a size; nothing else is read as a number.
    const bool valido = campo_valido(cabecera.data());
    comprobar(valido == (registro != kUnidadDanada));
    comprobar(registro == kUnidadDanada || (registro >= 0 && registro <= kMaxBloque + 1));
    if (unidad != kUnidadDanada) {
      comprobar(valido && unidad == registro && unidad >= 1);
      if (es_tipo_bloque(cabecera[kLargoCampo])) comprobar(unidad >= kCabeceraBloque);
    }
    if (es_latido(cabecera.data(), kCabeceraBloque)) comprobar(registro == 2);
  }
  if (n >= static_cast<size_t>(kLargoCampo)) {
    // The record rule reads the length field only.
    const std::vector<char> campo = copia(datos, kLargoCampo);
    const int registro = largo_segun(Regla::registros, campo.data());
    comprobar((registro == kUnidadDanada) == !campo_valido(campo.data()));
    comprobar(registro == kUnidadDanada || (registro >= 1 && registro == largo_campo(campo.data()) + 1));
  }
  if (n >= 8) {
    const std::vector<char> primero = copia(datos, 8);
    char mensaje[kLargoPrimermsj];
    armar_primermsj(codigo_agente(primero.data()).data(), mensaje);
    comprobar(largo_registro(mensaje) == kLargoPrimermsj);
  }
  if (n >= static_cast<size_t>(kCabeceraFix)) {
    const std::vector<char> cabecera = copia(datos, kCabeceraFix);
    const int largo = largo_mensaje_fix(cabecera.data());
    // BodyLength spans at most 10 characters and reads as -999 to 9999.
    comprobar(largo >= -999 && largo <= 9999 + 10 + kCabeceraFix);
    const CabezaFix cabeza = leer_cabeza_fix(cabecera.data());
    comprobar(cabeza.largo == largo);
    comprobar(cabeza.valido == (largo >= kCabeceraFix && largo <= kMaxFix));
    comprobar(cabeza.es_bloque == (cabecera[kLargoCampo] == kBloqueComprimido));
    comprobar(cabeza.danada == (cabeza.es_bloque && !campo_valido(cabecera.data())));
    comprobar(!cabeza.danada || !cabeza.valido);
  }
}

// Successive receive sizes, 1 to 64 bytes, from a small generator seeded by
// the input.
class Recepciones {
 public:
  explicit Recepciones(uint8_t semilla) : estado_(semilla * 2654435761u + 1u) {}
  size_t siguiente() {
    estado_ = estado_ * 1103515245u + 12345u;
    return 1 + (estado_ >> 16) % 64;
  }

 private:
  uint32_t estado_;
};

// What stays uncut after a cut that ended with `r`: fewer bytes than a
// head, or the start of a unit the bytes do not hold whole.
void comprobar_resto(const char* inicio, int total, Regla regla, const Recorrido& r) {
  comprobar(r.indice >= 0 && r.indice <= total);
  const int resto = total - r.indice;
  const char* p = inicio + r.indice;
  switch (r.fin) {
    case FinRecorrido::danada:
      comprobar(largo_segun(regla, p) == kUnidadDanada);
      comprobar(!(regla == Regla::unidades && es_latido(p, resto)));
      break;
    case FinRecorrido::resto:
      if (regla == Regla::registros) {
        comprobar(resto < kLargoCampo || largo_segun(regla, p) > resto);
      } else {
        comprobar(resto < kCabeceraBloque || (!es_latido(p, resto) && largo_unidad(p) > resto));
      }
      break;
    case FinRecorrido::detenido:
      break;
  }
}

// Receives the stream in pieces, cuts each carry + piece into units and
// carries what is left, as the readers do; a damaged head ends the stream.
// With a block of `sitio` bytes (above 0) the visitor gathers units while
// the block admits them and stops before the first it does not, which then
// starts the next cut once the block has been emptied.
void probar_corte(const uint8_t* datos, size_t n, uint8_t semilla, Regla regla, int sitio) {
  Recepciones recepciones(semilla);
  std::vector<char> arrastre;
  size_t leidos = 0;
  size_t cortados = 0;
  while (leidos < n || !arrastre.empty()) {
    size_t pieza = leidos < n ? recepciones.siguiente() : 0;
    if (pieza > n - leidos) pieza = n - leidos;
    std::vector<char> buffer(arrastre);
    buffer.insert(buffer.end(), datos + leidos, datos + leidos + pieza);
    leidos += pieza;

    const char* inicio = buffer.data();
    const int total = static_cast<int>(buffer.size());
    int siguiente = 0;
    int reunido = 0;
    bool rechazada = false;
    const Recorrido r = cortar_unidades(inicio, total, regla, [&](const char* unidad, int largo, bool es_hb) {
      comprobar(unidad == inicio + siguiente && largo >= 1 && siguiente + largo <= total);
      comprobar(!es_hb || (regla == Regla::unidades && largo == kLargoLatido));
      if (regla == Regla::registros) comprobar(largo == largo_campo(unidad) + 1);
      if (sitio > 0 && !es_hb) {
        if (reunido > 0 && reunido + largo > sitio) {
          rechazada = true;
          return Visita::parar_antes;
        }
        reunido += largo;
      }
      siguiente += largo;
      return Visita::seguir;
    });
    comprobar(r.indice == siguiente);
    comprobar(rechazada == (r.fin == FinRecorrido::detenido));
    comprobar_resto(inicio, total, regla, r);
    cortados += static_cast<size_t>(r.indice);
    if (r.fin == FinRecorrido::danada) return;
    arrastre.assign(buffer.begin() + r.indice, buffer.end());
    // A unit is at most 10000 bytes: what is carried without a refusal is
    // shorter than that.
    comprobar(rechazada || arrastre.size() <= static_cast<size_t>(kMaxBloque + 1));
    if (!rechazada && pieza == 0) break;  // nothing more to receive
  }
  comprobar(cortados + arrastre.size() == n);
}

// Frames the stream as a block and cuts it back: one unit, the whole block.
void probar_bloque(const uint8_t* datos, size_t n, char tipo) {
  std::vector<char> area(static_cast<size_t>(kMaxBloque));
  const int largo = armar_bloque(area.data(), static_cast<int>(area.size()), tipo,
                                 reinterpret_cast<const char*>(datos), static_cast<int>(n));
  if (n > static_cast<size_t>(kMaxBloque - kCabeceraBloque)) {
    comprobar(largo == -1);
    return;
  }
  comprobar(largo == static_cast<int>(n) + kCabeceraBloque);
  const std::vector<char> bloque(area.begin(), area.begin() + largo);
  comprobar(largo_registro(bloque.data()) == largo);
  comprobar(std::memcmp(bloque.data() + kCabeceraBloque, datos, n) == 0);
  int vistas = 0;
  const Recorrido r = cortar_unidades(bloque.data(), largo, [&](const char* unidad, int l, bool) {
    comprobar(unidad == bloque.data() && l == largo);
    ++vistas;
    return true;
  });
  comprobar(vistas == 1 && r.fin == FinRecorrido::resto && r.indice == largo);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  uint8_t control = 0;
  if (!fuzz::tomar_control(datos, n, &control)) return 0;
  for (size_t i = 0; i < n && i < 64; ++i) probar_cabeceras(datos + i, n - i);
  probar_corte(datos, n, control, Regla::unidades, 0);
  probar_corte(datos, n, control, Regla::unidades, 1 + control * 40);
  probar_corte(datos, n, control, Regla::registros, 0);
  probar_bloque(datos, n, static_cast<char>(1 + control % 3));
  return 0;
}
