// unidades_fuzz.cpp -- feeds arbitrary bytes to the unit-size functions and
// to a receive-and-cut loop built on them, the way the readers of both
// sockets cut what they receive. Any read outside the bytes given, a cut
// that stands still or goes back, or a size out of its range aborts.
//
// Input: the first byte chooses the cutter's minimum (5 to 20 bytes left
// before a head is read) and the sizes of the successive receives; the rest
// is the byte stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "records/unidades.h"

namespace {

void comprobar(bool condicion) {
  if (!condicion) std::abort();
}

// A copy in a buffer of exactly `n` bytes, so that AddressSanitizer catches a
// read one byte past what a function was given.
std::vector<char> copia(const uint8_t* datos, size_t n) { return std::vector<char>(datos, datos + n); }

void probar_cabeceras(const uint8_t* datos, size_t n) {
  if (n >= static_cast<size_t>(kCabeceraBloque)) {
    const std::vector<char> cabecera = copia(datos, kCabeceraBloque);
    const int registro = largo_registro(cabecera.data());
    const int unidad = largo_unidad(cabecera.data());
    comprobar(registro >= -999 && registro <= kMaxBloque + 1);
    if (unidad != kUnidadDanada) {
      comprobar(unidad == registro && unidad >= 1);
      if (es_tipo_bloque(cabecera[kLargoCampo])) comprobar(unidad >= kCabeceraBloque);
    }
    if (es_latido(cabecera.data(), kCabeceraBloque)) comprobar(registro == 2);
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

// One cut of [inicio, inicio + total): by the record rule alone, or, when
// `latidos`, as a peer's stream with heartbeats taken whole.
template <class Visitante>
Recorrido cortar(const char* inicio, int total, int minimo, bool latidos, Visitante&& visitar) {
  if (!latidos) return recorrer_unidades(inicio, total, minimo, visitar);
  return cortar_unidades(inicio, total, [&](const char* unidad, int largo, bool es_hb) {
    comprobar(!es_hb ||
              (largo == kLargoLatido && es_latido(unidad, total - static_cast<int>(unidad - inicio))));
    return visitar(unidad, largo);
  });
}

// Receives the stream in pieces, cuts each carry + piece into units and
// carries what is left, as the readers do; a damaged head ends the stream.
void probar_corte(const uint8_t* datos, size_t n, int minimo, uint8_t semilla, bool latidos) {
  if (latidos) minimo = kCabeceraBloque;
  Recepciones recepciones(semilla);
  std::vector<char> arrastre;
  size_t leidos = 0;
  size_t cortados = 0;
  while (leidos < n) {
    size_t pieza = recepciones.siguiente();
    if (pieza > n - leidos) pieza = n - leidos;
    std::vector<char> buffer(arrastre);
    buffer.insert(buffer.end(), datos + leidos, datos + leidos + pieza);
    leidos += pieza;

    const char* inicio = buffer.data();
    const int total = static_cast<int>(buffer.size());
    int siguiente = 0;
    const Recorrido r = cortar(inicio, total, minimo, latidos, [&](const char* unidad, int largo) {
      comprobar(unidad == inicio + siguiente && largo >= 1 && siguiente + largo <= total);
      siguiente += largo;
      return true;
    });
    comprobar(r.indice == siguiente && r.indice >= 0 && r.indice <= total);
    cortados += static_cast<size_t>(r.indice);
    if (r.fin == FinRecorrido::danada) {
      comprobar(largo_unidad(inicio + r.indice) == kUnidadDanada);
      return;
    }
    comprobar(r.fin == FinRecorrido::resto);
    arrastre.assign(buffer.begin() + r.indice, buffer.end());
    // What stays behind is shorter than the minimum or than the unit it starts.
    comprobar(static_cast<int>(arrastre.size()) < minimo ||
              (!(latidos && es_latido(arrastre.data(), static_cast<int>(arrastre.size()))) &&
               largo_unidad(arrastre.data()) > total - r.indice));
    comprobar(arrastre.size() <= static_cast<size_t>(kMaxBloque + 1));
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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  if (n == 0) return 0;
  const uint8_t control = datos[0];
  ++datos;
  --n;
  for (size_t i = 0; i < n && i < 64; ++i) probar_cabeceras(datos + i, n - i);
  probar_corte(datos, n, kCabeceraBloque + control % 16, control, false);
  probar_corte(datos, n, kCabeceraBloque, control, true);
  probar_bloque(datos, n, static_cast<char>(1 + control % 3));
  return 0;
}
