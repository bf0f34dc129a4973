// FormatoLog.h -- the text of a log line formatted the way vsnprintf does it,
// quickly for the conversions the log lines use (%s %d %i %u %x %c %%, the
// integer ones also with 'l') and by vsnprintf itself for anything else.
#ifndef KOR_LIBNUB_FORMATOLOG_H
#define KOR_LIBNUB_FORMATOLOG_H

#include <cstdarg>
#include <cstddef>

namespace NUB {

// Writes the line into `destino` (`tam` > 0 bytes, the text cut to tam - 1
// characters and always ended by '\0') and returns its length up to the
// first '\0', which is what the log writes of it: a "%c" of '\0' ends the
// line there, as it would for vsnprintf followed by strlen.
size_t formatear_linea(char* destino, size_t tam, const char* formato, va_list argumentos);

// Writes the digits of `valor` in `base` (10, or 16 in lower case) at
// `destino`, which has room for 22, and returns how many it wrote (no '\0').
int escribir_cifras(unsigned long valor, unsigned base, char* destino);

}  // namespace NUB

#endif  // KOR_LIBNUB_FORMATOLOG_H
