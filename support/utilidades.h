// utilidades.h -- error texts, time stamps, environment, paths, splitting,
// hexadecimal text and the EBCDIC/ASCII code pages shared by every task.
#ifndef KOR_SUPPORT_UTILIDADES_H
#define KOR_SUPPORT_UTILIDADES_H

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

// "ERRNO=%d [%s]": the C library error number when it is not 0, otherwise the
// system's last error code, and that code's text. The pointer form returns a
// buffer of the calling thread, valid until its next call; threaded code uses
// the owned form.
const char* texto_errno();
std::string texto_errno_s();

// The local time of `segundos` into `*t`. The conversion itself (which
// looks at the zone file on every call while TZ is unset) runs at most once
// per second and thread: within the second last converted, the calling
// thread's previous result is returned as it was, which is what the
// conversion would give again.
void hora_local(time_t segundos, struct tm* t);

// The current local time as "DD/MM/AAAA-HH:MM:SS" (same buffer rule).
const char* fecha_hora();
std::string fecha_hora_s();

// The value of an environment variable, or `defecto` when it is unset, cut to
// 127 characters (same buffer rule; `defecto` may be null, giving "").
const char* variable_entorno(const char* nombre, const char* defecto);
std::string variable_entorno_s(const char* nombre, const char* defecto);

// The text after the last '/' or '\', or the whole path without either.
const char* nombre_archivo(const char* ruta);

// True when both texts are null or both are equal texts.
bool iguales(const char* a, const char* b);

// Reads one line (at most size - 1 bytes, newline kept) into `buffer`.
// Returns its length, or -1 at the end of the stream.
int leer_linea(char* buffer, int size, FILE* stream);

// Seconds since local midnight, now or at `instante` (real seconds: on a
// day whose clock is put forward or back the count skips or repeats none).
long segundos_del_dia();
long segundos_del_dia(time_t instante);

// True when `texto` is a time of day "H:M:S": three parts at ':', each of
// one or two digits, hours below 24, minutes and seconds below 60.
bool hora_valida(const std::string& texto);

// A time of day "HH:MM:SS" as seconds since midnight; `defecto` when the
// text is not a time of day (hora_valida), such as "8:00" or "25:00:00".
int segundos_de_hora(const std::string& texto, int defecto);

// Seconds since midnight as "HH:MM:SS".
std::string texto_de_hora(long segundos);

// Translate `n` bytes through the code-page tables into `destino` (which may
// be `origen` itself). Nothing happens when n is 0 or less.
void ebcdic_a_ascii(const char* origen, int n, char* destino);
void ascii_a_ebcdic(const char* origen, int n, char* destino);

// The single-byte forms of the tables.
unsigned char ebcdic_a_ascii(unsigned char c);
unsigned char ascii_a_ebcdic(unsigned char c);

// The number spelt by `n` characters: read as ASCII when the first one is an
// ASCII digit, otherwise translated from EBCDIC first; converted like atoi.
int campo_numerico(const char* texto, int n);

// Two upper-case hexadecimal digits per byte, then a NUL: `destino` must hold
// 2 * n + 1 bytes.
void a_hexa(const unsigned char* datos, int n, char* destino);

// The pieces of `texto` between delimiters, empty pieces included.
std::vector<std::string> dividir(const std::string& texto, char delimitador);

// A date read with the input pattern ("DD/MM/AAAA") as the integer AAAAMMDD
// (the output pattern, "AAAAMMDD"). Digits are not checked: a character that
// is not a digit gives a wrong but defined number.
int fecha_a_entero(const char* patron_salida, const char* patron_entrada, const char* fecha);

#endif  // KOR_SUPPORT_UTILIDADES_H
