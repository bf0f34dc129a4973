// fix.cpp -- framing, reading and building FIX messages.
#include "tools/comun/fix.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include <ace/OS_NS_sys_time.h>
#include <ace/OS_NS_time.h>

#include "tools/comun/registros.h"

namespace herramientas {

namespace {

const size_t kMaxVersion = 16;      // "FIX.4.4" and its kin are far shorter
const size_t kMaxDigitosLargo = 6;  // enough for kMaxCuerpoFix
const size_t kLargoCola = 7;        // "10=" + 3 digits + SOH
const int kTagBodyLength = 9;
const int kTagCheckSum = 10;

bool es_digito(char c) { return c >= '0' && c <= '9'; }

// Values no real offset reaches, so fin_de_campo() can return either a position or one of two
// failures in a single size_t.
const size_t kIncompleto = static_cast<size_t>(-1);
const size_t kDanado = static_cast<size_t>(-2);

// Where the SOH that ends a field starting at `desde` lies: a value of at
// most `maximo` bytes. kIncompleto when the bytes end first; kDanado when
// the value is longer than allowed.
size_t fin_de_campo(const char* datos, size_t n, size_t desde, size_t maximo) {
  for (size_t i = desde; i < n; ++i) {
    if (datos[i] == kSoh) return i;
    // The SOH test comes first, so a value of exactly `maximo` bytes passes: with 6 allowed, an
    // SOH at desde + 6 is accepted and any other byte there is damage.
    if (i - desde >= maximo) return kDanado;
  }
  return kIncompleto;
}

// True while the bytes present agree with `prefijo` (they may stop short).
bool empieza(const char* datos, size_t n, size_t desde, const char* prefijo) {
  // With `desde` at or past n nothing is compared and the answer is true; cortar_fix() relies on
  // this for parts that have not arrived yet.
  for (size_t i = 0; prefijo[i] != '\0' && desde + i < n; ++i) {
    if (datos[desde + i] != prefijo[i]) return false;
  }
  return true;
}

std::string campo(int tag, const std::string& valor) { return std::to_string(tag) + "=" + valor + kSoh; }

}  // namespace

CorteFix cortar_fix(const char* datos, size_t n, size_t* largo) {
  if (!empieza(datos, n, 0, "8=")) return CorteFix::danado;
  const size_t fin_version = fin_de_campo(datos, n, 2, kMaxVersion);
  // The value starts at offset 2, so an SOH right there means an empty BeginString.
  if (fin_version == kDanado || fin_version == 2) return CorteFix::danado;
  if (fin_version == kIncompleto) return CorteFix::incompleto;

  const size_t inicio_largo = fin_version + 1;
  if (!empieza(datos, n, inicio_largo, "9=")) return CorteFix::danado;
  const size_t fin_largo = fin_de_campo(datos, n, inicio_largo + 2, kMaxDigitosLargo);
  if (fin_largo == kDanado) return CorteFix::danado;
  // The digits are checked even before their SOH arrives, so "9=1x" is refused at once instead of
  // waiting for more bytes.
  const size_t hasta = fin_largo == kIncompleto ? n : fin_largo;
  for (size_t i = inicio_largo + 2; i < hasta; ++i) {
    if (!es_digito(datos[i])) return CorteFix::danado;
  }
  if (fin_largo == kIncompleto) return CorteFix::incompleto;
  if (fin_largo == inicio_largo + 2) return CorteFix::danado;

  size_t cuerpo = 0;
  for (size_t i = inicio_largo + 2; i < fin_largo; ++i)
    cuerpo = cuerpo * 10 + static_cast<size_t>(datos[i] - '0');
  // Six digits can announce up to 999999, so the length limit alone does not keep the body within
  // bounds.
  if (cuerpo > kMaxCuerpoFix) return CorteFix::danado;

  // With '|' for SOH, "8=FIX.4.4|9=5|" puts fin_largo at 13: the trailer starts at 13 + 1 + 5 = 19
  // and the message ends before offset 26.
  const size_t cola = fin_largo + 1 + cuerpo;
  const size_t total = cola + kLargoCola;
  // The trailer is checked as far as it has arrived, so that a wrong
  // BodyLength is found as soon as possible.
  if (!empieza(datos, n, cola, "10=")) return CorteFix::danado;
  for (size_t i = cola + 3; i < cola + 6 && i < n; ++i) {
    if (!es_digito(datos[i])) return CorteFix::danado;
  }
  if (n < total) return CorteFix::incompleto;
  if (datos[total - 1] != kSoh) return CorteFix::danado;
  *largo = total;
  return CorteFix::completo;
}

bool leer_campos_fix(const std::string& mensaje, CamposFix* campos) {
  campos->clear();
  size_t inicio = 0;
  while (inicio < mensaje.size()) {
    size_t fin = mensaje.find(kSoh, inicio);
    // A last field without its SOH is accepted and runs to the end of the text.
    if (fin == std::string::npos) fin = mensaje.size();
    const size_t igual = mensaje.find('=', inicio);
    // find() may have met the '=' of a later field, hence the comparison with fin. An empty tag is
    // refused but an empty value is not. After a false, *campos keeps the fields read before the
    // bad one.
    if (igual == std::string::npos || igual >= fin || igual == inicio) return false;
    int tag = 0;
    for (size_t i = inicio; i < igual; ++i) {
      // Tested before multiplying: the largest tag that passes gives 99999999 * 10 + 9 =
      // 999999999, which still fits an int.
      if (!es_digito(mensaje[i]) || tag > 99999999) return false;
      tag = tag * 10 + (mensaje[i] - '0');
    }
    campos->emplace_back(tag, mensaje.substr(igual + 1, fin - igual - 1));
    inicio = fin + 1;
  }
  return true;
}

// A linear search, so of a repeated tag the first one wins. The caller cannot tell a missing field
// from one with an empty value.
std::string valor_fix(const CamposFix& campos, int tag) {
  for (const auto& c : campos) {
    if (c.first == tag) return c.second;
  }
  return std::string();
}

int suma_fix(const char* datos, size_t n) {
  unsigned suma = 0;
  // Without the cast, bytes from 0x80 up would be subtracted where char is signed. Should the
  // unsigned sum wrap, the result modulo 256 is still right.
  for (size_t i = 0; i < n; ++i) suma += static_cast<unsigned char>(datos[i]);
  return static_cast<int>(suma % 256);
}

bool suma_fix_correcta(const std::string& mensaje) {
  if (mensaje.size() < kLargoCola) return false;
  // Counts back from the end, so `mensaje` must be exactly one message, as cortar_fix() measures
  // it.
  const size_t cola = mensaje.size() - kLargoCola;
  if (mensaje.compare(cola, 3, "10=") != 0) return false;
  int dada = 0;
  for (size_t i = cola + 3; i < cola + 6; ++i) {
    if (!es_digito(mensaje[i])) return false;
    dada = dada * 10 + (mensaje[i] - '0');
  }
  return dada == suma_fix(mensaje.data(), cola);
}

std::string armar_fix(const CabeceraFix& cabecera, const CamposFix& cuerpo) {
  // Built first because BodyLength is its size: it counts from "35=" through the SOH before "10=".
  // Values go in as given, so one that contains an SOH would split into two fields.
  std::string resto = campo(35, cabecera.tipo) + campo(49, cabecera.remitente) + campo(56, cabecera.destino) +
                      campo(34, std::to_string(cabecera.secuencia)) + campo(52, cabecera.hora);
  for (const auto& c : cuerpo) resto += campo(c.first, c.second);
  std::string mensaje =
      campo(8, cabecera.version) + campo(kTagBodyLength, std::to_string(resto.size())) + resto;
  char suma[4];
  // The sum covers everything up to here, "8=" and "9=" included. It is at most 255, so three
  // digits and the terminator fill `suma`; a sum of 7 is written "007".
  std::snprintf(suma, sizeof suma, "%03d", suma_fix(mensaje.data(), mensaje.size()));
  return mensaje + campo(kTagCheckSum, suma);
}

std::string hora_fix() {
  const ACE_Time_Value ahora = ACE_OS::gettimeofday();
  const time_t segundos = ahora.sec();
  struct tm t = {};  // zeros should the conversion fail
  ACE_OS::gmtime_r(&segundos, &t);
  char texto[64];
  // Microseconds are cut, not rounded: 999999 gives 999, so the field never grows to four digits.
  std::snprintf(texto, sizeof texto, "%04d%02d%02d-%02d:%02d:%02d.%03d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ahora.usec() / 1000));
  return texto;
}

// The result is cut at kAnchoTexto characters, so it serves for display and not for parsing.
std::string texto_fix(const std::string& mensaje) {
  return texto_consola(mensaje.data(), mensaje.size(), false);
}

}  // namespace herramientas
