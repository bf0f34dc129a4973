// desempaque_fuzz.cpp -- feeds arbitrary blocks to the unpacking the host
// reader and the local writer run (decipher when asked, decompress, cut),
// and packs records made from the input with the agent's own codecs to
// unpack them again. Unpacked records never exceed MMAX and always cut
// whole; records packed then unpacked come back byte for byte; a heartbeat
// payload is told apart; nothing outside the block is read.
//
// Input: the first byte chooses the mode (arbitrary block or round trip),
// the kind, whether to decipher and MMAX; the rest is the block, or the
// material of the records.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "control/st_wrk.h"
#include "fuzz/fuzz_comun.h"
#include "libnub-1.0/Cifrado_i.h"
#include "records/Desempaque.h"
#include "records/unidades.h"
#include "support/utilidades.h"

namespace {

using fuzz::comprobar;

const char kZlib = '1';
const char kAes = '3';
const int kMmax[] = {50000, 100, 10000, 1};

// The agent state without a log, the pools with a fixed session key.
struct Entorno {
  Entorno() {
    std::string clave;
    for (int i = 0; i < 32; ++i) clave += static_cast<char>(0x41 + i * 5 % 26);
    cifrado.obtener(kAes)->set_clave(clave.data(), static_cast<int>(clave.size()), 0);
  }
  st_wrk estado;
  NUB::Compresion_Pool compresion;
  NUB::Cifrado_Pool cifrado;
};

Entorno& entorno() {
  static Entorno* e = new Entorno;  // never destroyed: the runs share it
  return *e;
}

void comprobar_registros(const Desempaque& d, int mmax) {
  comprobar(d.datos() != nullptr && d.largo() > 0 && d.largo() <= mmax);
  const Recorrido r = cortar_unidades(d.datos(), d.largo(), [&](const char* unidad, int largo, bool) {
    comprobar(unidad >= d.datos() && unidad + largo <= d.datos() + d.largo());
    return true;
  });
  comprobar(r.fin == FinRecorrido::resto && r.indice == d.largo());
}

void probar_bloque(const uint8_t* datos, size_t n, bool descifrar, int mmax) {
  Entorno& e = entorno();
  Desempaque d(e.estado, "Fuzz", mmax, Desempaque::Reglas(), e.compresion, e.cifrado);
  const std::vector<char> bloque = fuzz::copia(datos, n);
  switch (d.abrir(bloque.data(), static_cast<int>(n), descifrar, 0)) {
    case Desempaque::Resultado::registros:
      comprobar_registros(d, mmax);
      break;
    case Desempaque::Resultado::latido:
      comprobar(d.datos() == nullptr && d.largo() == 0);
      if (!descifrar) comprobar(n == 10 && datos[9] == 0x09);
      break;
    case Desempaque::Resultado::error:
      comprobar(d.datos() == nullptr && d.largo() == 0);
      break;
  }
}

// Records (5 to 300 bytes, now and then a heartbeat between them) made from
// the input, in EBCDIC-headed units the cutter takes whole.
std::string registros(const uint8_t* datos, size_t n) {
  std::string salida;
  size_t i = 0;
  while (i < n) {
    const uint8_t s = datos[i++];
    if (s == 0xFF) {
      salida.append(reinterpret_cast<const char*>(latido), kLargoLatido);
      continue;
    }
    const int total = 5 + s * 7 % 296;
    char cifras[8];
    std::snprintf(cifras, sizeof cifras, "%04d", total - 1);
    char campo[kLargoCampo];
    ascii_a_ebcdic(cifras, kLargoCampo, campo);
    std::string registro(campo, kLargoCampo);
    registro += static_cast<char>(0xC1 + s % 9);  // a letter: a record
    while (static_cast<int>(registro.size()) < total) registro += static_cast<char>(i < n ? datos[i++] : 0);
    salida += registro;
  }
  return salida;
}

std::string empaquetar(const std::string& claro, char codigo, NUB::Compresion_Pool* compresion,
                       NUB::Cifrado_Pool* cifrado) {
  int n = static_cast<int>(claro.size());
  std::unique_ptr<char[]> hecho(codigo == kZlib ? compresion->comprimir(claro.data(), &n, kZlib)
                                                : cifrado->cifrar(claro.data(), &n, kAes));
  comprobar(hecho != nullptr && n > 0);
  return std::string(hecho.get(), static_cast<size_t>(n));
}

// Packs the records as the host or a local reader would and unpacks them.
void probar_ida_y_vuelta(const uint8_t* datos, size_t n, char tipo, bool cifrar) {
  Entorno& e = entorno();
  const std::string claro = registros(datos, n);
  if (claro.empty()) return;
  std::string carga = empaquetar(claro, kZlib, &e.compresion, &e.cifrado);
  // A kind 2 payload is always enciphered, behind an inner head.
  const bool descifrar = tipo == kBloqueCifrado || cifrar;
  if (tipo == kBloqueCifrado) carga = std::string(5, '\xF0') + carga;
  if (descifrar) carga = empaquetar(carga, kAes, &e.compresion, &e.cifrado);
  std::vector<char> area(static_cast<size_t>(kMaxBloque));
  const int largo = armar_bloque(area.data(), kMaxBloque, tipo, carga.data(), static_cast<int>(carga.size()));
  if (largo < 0) return;  // does not fit the length field
  area.resize(static_cast<size_t>(largo));

  const int mmax = static_cast<int>(claro.size());
  Desempaque d(e.estado, "Fuzz", mmax, Desempaque::Reglas(), e.compresion, e.cifrado);
  comprobar(d.abrir(area.data(), largo, descifrar, 0) == Desempaque::Resultado::registros);
  comprobar(d.largo() == mmax && std::memcmp(d.datos(), claro.data(), claro.size()) == 0);
  // One byte less of room refuses them.
  Desempaque estrecho(e.estado, "Fuzz", mmax - 1, Desempaque::Reglas(), e.compresion, e.cifrado);
  comprobar(estrecho.abrir(area.data(), largo, descifrar, 0) == Desempaque::Resultado::error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  uint8_t control = 0;
  if (!fuzz::tomar_control(datos, n, &control)) return 0;
  const bool descifrar = (control & 0x02) != 0;
  if ((control & 0x01) == 0) {
    probar_bloque(datos, n, descifrar, kMmax[(control >> 2) % 4]);
  } else {
    probar_ida_y_vuelta(datos, n, static_cast<char>(1 + (control >> 2) % 3), descifrar);
  }
  return 0;
}
