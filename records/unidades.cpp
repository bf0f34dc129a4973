// unidades.cpp -- sizes, heads and builders of the units on the sockets.
#include "records/unidades.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "support/utilidades.h"

const unsigned char latido[kLargoLatido] = {0xF0, 0xF0, 0xF0, 0xF1, 0x09};

namespace {

const unsigned char kCeroEbcdic = 0xF0;  // the digits are 0xF0 to 0xF9
const char kSoh = 0x01;
const int kInicioBodyLength = 10;  // after "8=FIX.x.y<SOH>"
const int kMaxDigitosFix = 4;

}  // namespace

bool campo_valido(const char* p) {
  for (int i = 0; i < kLargoCampo; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (c < kCeroEbcdic || c > kCeroEbcdic + 9) return false;
  }
  return true;
}

int largo_campo(const char* p) {
  if (!campo_valido(p)) return kUnidadDanada;
  int valor = 0;
  for (int i = 0; i < kLargoCampo; ++i) valor = valor * 10 + (static_cast<unsigned char>(p[i]) - kCeroEbcdic);
  return valor;
}

int largo_registro(const char* p) {
  const int largo = largo_campo(p);
  if (largo == kUnidadDanada) return kUnidadDanada;
  return es_tipo_bloque(p[kLargoCampo]) ? largo : largo + 1;
}

int largo_unidad(const char* p) {
  const int largo = largo_registro(p);
  if (largo != kUnidadDanada && es_tipo_bloque(p[kLargoCampo]) && largo < kCabeceraBloque) return kUnidadDanada;
  return largo;
}

int largo_segun(Regla regla, const char* p) {
  if (regla == Regla::unidades) return largo_unidad(p);
  const int largo = largo_campo(p);
  return largo == kUnidadDanada ? kUnidadDanada : largo + 1;
}

bool es_latido(const char* p, int n) {
  // The kind byte first: it rules out almost every unit.
  return n >= kLargoLatido && static_cast<unsigned char>(p[kLargoCampo]) == latido[kLargoCampo] &&
         std::memcmp(p, latido, kLargoCampo) == 0;
}

int armar_bloque(char* destino, int capacidad, char tipo, const char* carga, int largo_carga) {
  if (largo_carga < 0 || largo_carga > kMaxBloque - kCabeceraBloque) return -1;
  const int largo = largo_carga + kCabeceraBloque;
  if (largo > capacidad) return -1;
  // The payload goes first: it may sit in `destino` itself, where the head
  // would overwrite it.
  if (largo_carga > 0) std::memmove(destino + kCabeceraBloque, carga, static_cast<size_t>(largo_carga));
  char cifras[kLargoCampo + 1];
  std::snprintf(cifras, sizeof cifras, "%4.4d", largo);
  ascii_a_ebcdic(cifras, kLargoCampo, destino);
  destino[kLargoCampo] = tipo;
  return largo;
}

std::string codigo_agente(const char* registro) {
  char codigo[4];
  ebcdic_a_ascii(registro + kLargoCampo, 4, codigo);
  return std::string(codigo, 4);
}

void armar_primermsj(const char* codigo, char destino[kLargoPrimermsj]) {
  std::memcpy(destino, "00090", 5);
  std::memcpy(destino + 5, codigo, 4);
  destino[9] = '.';
  ascii_a_ebcdic(destino, kLargoPrimermsj, destino);
}

int largo_mensaje_fix(const char* cabecera) {
  if (cabecera[kLargoCampo] == kBloqueComprimido) return largo_campo(cabecera);
  // The field runs from offset 10 to the first SOH (or byte 20); its value is
  // the text between its first "=" and the next "=" (or the field's end).
  // Found in place: this runs for every unit a Fix-kind reader takes.
  const char* inicio = cabecera + kInicioBodyLength;
  const char* fin = std::find(inicio, cabecera + kCabeceraFix, kSoh);
  const char* igual = std::find(inicio, fin, '=');
  if (igual == fin) return 0;
  const char* valor = igual + 1;
  const int largo_valor = static_cast<int>(std::find(valor, fin, '=') - valor);
  return campo_numerico(valor, std::min(largo_valor, kMaxDigitosFix)) + largo_valor + kCabeceraFix;
}

CabezaFix leer_cabeza_fix(const char* cabecera) {
  const int largo = largo_mensaje_fix(cabecera);
  const bool es_bloque = cabecera[kLargoCampo] == kBloqueComprimido;
  // One unsigned comparison: a size below 20 wraps above the range.
  const bool valido =
      static_cast<unsigned>(largo - kCabeceraFix) <= static_cast<unsigned>(kMaxFix - kCabeceraFix);
  return {largo, valido, es_bloque, es_bloque && largo == kUnidadDanada};
}
