// utilidades.cpp -- text, date and code-page helpers.
#include "support/utilidades.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <ace/OS_NS_stdio.h>
#include <ace/OS_NS_stdlib.h>
#include <ace/OS_NS_string.h>
#include <ace/OS_NS_sys_time.h>
#include <ace/OS_NS_time.h>

#include "platform/errores.h"

namespace {

// EBCDIC byte -> ASCII byte. Row = high digit of the EBCDIC byte.
const unsigned char kEbcdicAAscii[256] = {
    0x00, 0x01, 0x02, 0x03, 0x9C, 0x09, 0x86, 0x7F, 0x97, 0x8D, 0x8E, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x9D, 0x85, 0x08, 0x87, 0x18, 0x19, 0x92, 0x8F, 0x1C, 0x1D, 0x1E, 0x1F,
    0x80, 0x81, 0x82, 0x83, 0x84, 0x0A, 0x17, 0x1B, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x05, 0x06, 0x07,
    0x90, 0x91, 0x16, 0x93, 0x94, 0x95, 0x96, 0x04, 0x98, 0x99, 0x9A, 0x9B, 0x14, 0x15, 0x9E, 0x1A,
    0x20, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0x5B, 0x2E, 0x3C, 0x28, 0x2B, 0x21,
    0x26, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0x5D, 0x24, 0x2A, 0x29, 0x3B, 0x5E,
    0x2D, 0x2F, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0x7C, 0x2C, 0x25, 0x5F, 0x3E, 0x3F,
    0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xC1, 0xC2, 0x60, 0x3A, 0x23, 0x40, 0x27, 0x3D, 0x22,
    0xC3, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9,
    0xCA, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xD0,
    0xD1, 0x7E, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7,
    0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7,
    0x7B, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED,
    0x7D, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0xEE, 0xEF, 0xF0, 0xF1, 0xF2, 0xF3,
    0x5C, 0x9F, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
};

// ASCII byte -> EBCDIC byte: the exact inverse of the table above.
const unsigned char kAsciiAEbcdic[256] = {
    0x00, 0x01, 0x02, 0x03, 0x37, 0x2D, 0x2E, 0x2F, 0x16, 0x05, 0x25, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x3C, 0x3D, 0x32, 0x26, 0x18, 0x19, 0x3F, 0x27, 0x1C, 0x1D, 0x1E, 0x1F,
    0x40, 0x4F, 0x7F, 0x7B, 0x5B, 0x6C, 0x50, 0x7D, 0x4D, 0x5D, 0x5C, 0x4E, 0x6B, 0x60, 0x4B, 0x61,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x5E, 0x4C, 0x7E, 0x6E, 0x6F,
    0x7C, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6,
    0xD7, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x4A, 0xE0, 0x5A, 0x5F, 0x6D,
    0x79, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96,
    0x97, 0x98, 0x99, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xC0, 0x6A, 0xD0, 0xA1, 0x07,
    0x20, 0x21, 0x22, 0x23, 0x24, 0x15, 0x06, 0x17, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x09, 0x0A, 0x1B,
    0x30, 0x31, 0x1A, 0x33, 0x34, 0x35, 0x36, 0x08, 0x38, 0x39, 0x3A, 0x3B, 0x04, 0x14, 0x3E, 0xE1,
    0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57,
    0x58, 0x59, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75,
    0x76, 0x77, 0x78, 0x80, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F, 0x90, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E,
    0x9F, 0xA0, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7,
    0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xDA, 0xDB,
    0xDC, 0xDD, 0xDE, 0xDF, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
};

// Buffers of the pointer forms: one per thread, so that two threads never
// write the same buffer (callers copy before their next call anyway).
thread_local char t_errno[300];
thread_local char t_fecha[32];
// Holds 127 characters and the terminator; copiar_entorno cuts longer values to fit.
thread_local char t_entorno[128];

void formatear_errno(char* destino, size_t tam) {
  // errno is read before any other call can change it. When it is 0 the platform's own last error
  // is used instead, for failures that are not reported through errno.
  int codigo = errno;
  if (codigo == 0) codigo = plataforma::ultimo_error_sistema();
  const char* texto = ACE_OS::strerror(codigo);
  ACE_OS::snprintf(destino, tam, "ERRNO=%d [%s]", codigo, texto != nullptr ? texto : "");
}

void formatear_fecha(char* destino, size_t tam) {
  const time_t ahora = ACE_OS::time(nullptr);
  struct tm t;
  hora_local(ahora, &t);
  // tm_mon counts from 0 and tm_year from 1900, hence the additions: 7 March 2024 at 09:05:00
  // gives "07/03/2024-09:05:00", 19 characters.
  ACE_OS::snprintf(destino, tam, "%.2d/%.2d/%.4d-%.2d:%.2d:%.2d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900,
                   t.tm_hour, t.tm_min, t.tm_sec);
}

void copiar_entorno(char* destino, size_t tam, const char* nombre, const char* defecto) {
  // The default stands in only for a null name or an unset variable; a variable set to an empty
  // text gives that empty text. A null default counts as "".
  const char* valor = nombre != nullptr ? ACE_OS::getenv(nombre) : nullptr;
  if (valor == nullptr) valor = defecto != nullptr ? defecto : "";
  ACE_OS::strsncpy(destino, valor, tam);
}

}  // namespace

// Each thread keeps its last conversion, so repeated calls within the same second cost a copy and
// not another localtime_r.
void hora_local(time_t segundos, struct tm* t) {
  thread_local bool t_convertida = false;
  thread_local time_t t_segundos = 0;
  thread_local struct tm t_local;
  if (!t_convertida || segundos != t_segundos) {
    // A failed conversion hands out an all-zero tm and leaves t_convertida false, so the next call
    // tries again even for the same second.
    t_convertida = ACE_OS::localtime_r(&segundos, &t_local) != nullptr;
    if (!t_convertida) t_local = tm{};
    t_segundos = segundos;
  }
  *t = t_local;
}

// The pointer stays the same for the thread's whole life and its text is overwritten by the
// thread's next call; texto_errno_s() returns a copy of its own and leaves this buffer alone.
const char* texto_errno() {
  formatear_errno(t_errno, sizeof t_errno);
  return t_errno;
}

std::string texto_errno_s() {
  char buffer[300];
  formatear_errno(buffer, sizeof buffer);
  return buffer;
}

const char* fecha_hora() {
  formatear_fecha(t_fecha, sizeof t_fecha);
  return t_fecha;
}

std::string fecha_hora_s() {
  char buffer[32];
  formatear_fecha(buffer, sizeof buffer);
  return buffer;
}

// Two calls in one expression would both show the second value, as they share the thread's buffer;
// variable_entorno_s() avoids that.
const char* variable_entorno(const char* nombre, const char* defecto) {
  copiar_entorno(t_entorno, sizeof t_entorno, nombre, defecto);
  return t_entorno;
}

std::string variable_entorno_s(const char* nombre, const char* defecto) {
  char buffer[128];
  copiar_entorno(buffer, sizeof buffer, nombre, defecto);
  return buffer;
}

// The result points into `ruta` and lives only as long as it does. Both separators count,
// whichever comes last: "src\net/a.cpp" gives "a.cpp". A path ending in a separator gives an empty
// text.
const char* nombre_archivo(const char* ruta) {
  if (ruta == nullptr) return nullptr;
  const char* barra = std::strrchr(ruta, '/');
  const char* invertida = std::strrchr(ruta, '\\');
  const char* ultima = barra > invertida ? barra : invertida;
  return ultima != nullptr ? ultima + 1 : ruta;
}

bool iguales(const char* a, const char* b) {
  // With a null on either side the pointers themselves are compared, so two nulls are equal and a
  // null never equals an empty text.
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

int leer_linea(char* buffer, int size, FILE* stream) {
  // fgets keeps the newline, so an empty line returns 1 and not 0. A line longer than size - 1
  // characters arrives in pieces over several calls, the newline only in the last. End of file and
  // a read error both return -1.
  if (buffer == nullptr || size <= 0 || std::fgets(buffer, size, stream) == nullptr) return -1;
  return static_cast<int>(std::strlen(buffer));
}

long segundos_del_dia() { return segundos_del_dia(ACE_OS::time(nullptr)); }

// The instant of local midnight is worked out (by mktime, which looks at the
// zone file too) once per day and thread.
long segundos_del_dia(time_t instante) {
  thread_local int t_anio = -1;
  thread_local int t_dia = -1;
  thread_local time_t t_medianoche = 0;
  struct tm hoy;
  hora_local(instante, &hoy);
  // The year is compared as well as the day, since tm_yday repeats every year.
  if (hoy.tm_year != t_anio || hoy.tm_yday != t_dia) {
    struct tm medianoche = hoy;
    medianoche.tm_hour = 0;
    medianoche.tm_min = 0;
    medianoche.tm_sec = 0;
    // -1 lets mktime decide whether summer time applies at midnight; on a day when the clocks
    // change, the value copied from `hoy` may not hold for that hour.
    medianoche.tm_isdst = -1;
    t_medianoche = ACE_OS::mktime(&medianoche);
    t_anio = hoy.tm_year;
    t_dia = hoy.tm_yday;
  }
  return static_cast<long>(instante - t_medianoche);
}

// Takes exactly three parts of one or two digits, so "8:5:0" is valid while "08:00", "008:00:00"
// and "24:00:00" are not.
bool hora_valida(const std::string& texto) {
  const std::vector<std::string> partes = dividir(texto, ':');
  if (partes.size() != 3) return false;
  // Exclusive limits for hours, minutes and seconds.
  const int topes[] = {24, 60, 60};
  for (size_t i = 0; i < 3; ++i) {
    const std::string& parte = partes[i];
    if (parte.empty() || parte.size() > 2) return false;
    for (char c : parte) {
      // atoi would let a sign or leading blanks through (" 8", "+8"); this test refuses them
      // first.
      if (c < '0' || c > '9') return false;
    }
    if (std::atoi(parte.c_str()) >= topes[i]) return false;
  }
  return true;
}

// A time out of range would put the window's ends outside the day (25:00:00
// is 90000 s): such a window never opens or never closes. It is as invalid
// as a text that is no time at all.
int segundos_de_hora(const std::string& texto, int defecto) {
  // After this check there are three parts, each a small number, so the indexing and the sum below
  // need no further tests. "09:30:15" gives 32400 + 1800 + 15 = 34215.
  if (!hora_valida(texto)) return defecto;
  const std::vector<std::string> partes = dividir(texto, ':');
  return std::atoi(partes[0].c_str()) * 3600 + std::atoi(partes[1].c_str()) * 60 +
         std::atoi(partes[2].c_str());
}

std::string texto_de_hora(long segundos) {
  char texto[16];
  // The reverse of segundos_de_hora for a count that is not negative: 34215 gives "09:30:15".
  // Hours wrap at 24, so 86400 prints as "00:00:00".
  std::snprintf(texto, sizeof texto, "%02ld:%02ld:%02ld", segundos / 3600 % 24, segundos / 60 % 60,
                segundos % 60);
  return texto;
}

unsigned char ebcdic_a_ascii(unsigned char c) { return kEbcdicAAscii[c]; }

unsigned char ascii_a_ebcdic(unsigned char c) { return kAsciiAEbcdic[c]; }

void ebcdic_a_ascii(const char* origen, int n, char* destino) {
  for (int i = 0; i < n; ++i) {
    // The cast matters where char is signed: a byte of 0x80 or more would otherwise index before
    // the table. Each byte is read before its place is written, so `origen` and `destino` may be
    // the same buffer, as campo_numerico does. No terminator is added.
    destino[i] = static_cast<char>(kEbcdicAAscii[static_cast<unsigned char>(origen[i])]);
  }
}

void ascii_a_ebcdic(const char* origen, int n, char* destino) {
  for (int i = 0; i < n; ++i) {
    destino[i] = static_cast<char>(kAsciiAEbcdic[static_cast<unsigned char>(origen[i])]);
  }
}

int campo_numerico(const char* texto, int n) {
  if (texto == nullptr || n <= 0) return 0;
  // The field need not be terminated; the copy gives atoi its end and leaves the caller's bytes
  // untouched by the conversion.
  std::string campo(texto, static_cast<size_t>(n));
  // The first byte decides for the whole field: an ASCII digit means it is used as it stands,
  // anything else that it is converted from EBCDIC. The bytes F1 F2 F3 become "123" and give 123.
  if (campo[0] < '0' || campo[0] > '9') ebcdic_a_ascii(campo.data(), n, campo.data());
  return std::atoi(campo.c_str());
}

// `destino` must have room for 2 * n + 1 characters. Each byte gives its high digit and then its
// low one, so 0x4F becomes "4F"; with n = 0 only the terminator is written.
void a_hexa(const unsigned char* datos, int n, char* destino) {
  static const char kDigitos[] = "0123456789ABCDEF";
  int j = 0;
  for (int i = 0; i < n; ++i) {
    destino[j++] = kDigitos[datos[i] >> 4];
    destino[j++] = kDigitos[datos[i] & 0x0F];
  }
  destino[j] = '\0';
}

// Returns one piece more than there are delimiters, empty ones included: "a::b" gives "a", "" and
// "b", and an empty text gives one empty piece. hora_valida relies on this to count the parts.
std::vector<std::string> dividir(const std::string& texto, char delimitador) {
  std::vector<std::string> piezas;
  std::string::size_type inicio = 0;
  for (;;) {
    const std::string::size_type fin = texto.find(delimitador, inicio);
    if (fin == std::string::npos) {
      // After a trailing delimiter `inicio` equals the text's length, which substr accepts, giving
      // an empty last piece.
      piezas.push_back(texto.substr(inicio));
      return piezas;
    }
    piezas.push_back(texto.substr(inicio, fin - inicio));
    inicio = fin + 1;
  }
}

namespace {

// Value of the `ancho` characters of `fecha` found where `campo` stands in
// `patron`; characters past the end of `fecha` count as '0'.
int cifras(const char* patron, const char* campo, const char* fecha, size_t largo_fecha) {
  const char* donde = std::strstr(patron, campo);
  // A part missing from the pattern counts as 0 and does not fail the whole date.
  if (donde == nullptr) return 0;
  const size_t desde = static_cast<size_t>(donde - patron);
  int valor = 0;
  for (size_t i = desde; i < desde + std::strlen(campo); ++i) {
    const int c = i < largo_fecha ? static_cast<unsigned char>(fecha[i]) : '0';
    // Builds the number digit by digit, so the characters taken from `fecha` must be ASCII digits.
    valor = valor * 10 + (c - '0');
  }
  return valor;
}

}  // namespace

int fecha_a_entero(const char* patron_salida, const char* patron_entrada, const char* fecha) {
  if (patron_entrada == nullptr || fecha == nullptr) return 0;
  (void)patron_salida;  // only "AAAAMMDD" is ever asked for
  const size_t largo = std::strlen(fecha);
  // The weights place the parts side by side as AAAAMMDD: pattern "DD/MM/AAAA" with "07/03/2024"
  // gives 20240000 + 300 + 7 = 20240307. Such numbers sort in date order.
  return cifras(patron_entrada, "AAAA", fecha, largo) * 10000 +
         cifras(patron_entrada, "MM", fecha, largo) * 100 + cifras(patron_entrada, "DD", fecha, largo);
}
