// referencias.cpp -- the system zlib and test data (the AES reference is
// each platform's own: aes_sistema_posix.cpp, aes_sistema_windows.cpp).
#include "referencias/referencias.h"

#include <cstdio>
#include <random>

#include <zlib.h>

#include "support/utilidades.h"

namespace prueba {

std::string ebcdic(const std::string& ascii) {
  // The translation is byte for byte, so the output has the input's size.
  std::string salida(ascii.size(), '\0');
  ascii_a_ebcdic(ascii.data(), static_cast<int>(ascii.size()), &salida[0]);
  return salida;
}

std::string hexa(const std::string& bytes, bool mayusculas) {
  std::string resultado;
  // Read as unsigned char: a negative char would be widened with its sign, and 0xAB would print as
  // FFFFFFAB.
  for (unsigned char c : bytes) {
    char par[3];
    std::snprintf(par, sizeof par, mayusculas ? "%02X" : "%02x", c);
    resultado += par;
  }
  return resultado;
}

std::string registros_ebcdic(size_t total, unsigned semilla) {
  static const char* const kCampos[] = {"ORDEN", "COMPRA", "VENTA",   "CANCELA",
                                        "BONO",  "ACCION", "CLIENTE", "PLAZO"};
  // Seeded explicitly, so that one build repeats the same data for the same `semilla`.
  std::mt19937 azar(semilla);
  std::string datos;
  // Only whole records are added, so the result can pass `total` by up to 399 bytes; a `total` of
  // 0 gives an empty string.
  while (datos.size() < total) {
    // The remainder runs from 0 to 300, hence 100 to 400 bytes.
    const size_t largo = 100 + azar() % 301;
    char cabecera[64];
    std::snprintf(cabecera, sizeof cabecera, "%04zu1KOR%06u%s", largo,
                  static_cast<unsigned>(azar() % 1000000), kCampos[azar() % 8]);
    std::string registro = cabecera;
    while (registro.size() < largo) {
      char campo[48];
      std::snprintf(campo, sizeof campo, "|%s=%08u;%-10s", kCampos[azar() % 8],
                    static_cast<unsigned>(azar() % 100000), kCampos[azar() % 8]);
      registro += campo;
    }
    // The last field usually overshoots and is cut off in mid-text to give the exact length.
    registro.resize(largo);
    datos += ebcdic(registro);
  }
  return datos;
}

std::string deflar_sistema(const std::string& datos, int nivel) {
  z_stream z{};
  if (deflateInit2(&z, nivel, Z_DEFLATED, kVentanaZlib, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::string();
  // deflateBound gives the worst case for these settings, so a single deflate call with Z_FINISH
  // can complete the stream.
  std::string salida(deflateBound(&z, static_cast<uLong>(datos.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(datos.data()));
  z.avail_in = static_cast<uInt>(datos.size());
  z.next_out = reinterpret_cast<Bytef*>(&salida[0]);
  z.avail_out = static_cast<uInt>(salida.size());
  const bool completo = deflate(&z, Z_FINISH) == Z_STREAM_END;
  salida.resize(completo ? z.total_out : 0);
  deflateEnd(&z);
  return salida;
}

bool inflar_sistema(const std::string& comprimido, int bits, std::string* salida) {
  z_stream z{};
  if (inflateInit2(&z, bits) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(comprimido.data()));
  z.avail_in = static_cast<uInt>(comprimido.size());
  salida->clear();
  int rc = Z_OK;
  char trozo[16384];
  // Each turn empties one chunk of output. A truncated input makes no more progress, returns
  // Z_BUF_ERROR and ends the loop without Z_STREAM_END.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(trozo);
    z.avail_out = sizeof trozo;
    rc = inflate(&z, Z_NO_FLUSH);
    salida->append(trozo, sizeof trozo - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  // Bytes left after the stream's end also give false, although `salida` then holds the inflated
  // data.
  const bool completo = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return completo;
}

}  // namespace prueba
