// FormatoLog.cpp -- log line formatting without the general machinery of
// vsnprintf for the common conversions.
#include "libnub-1.0/FormatoLog.h"

#include <cstring>

#include <ace/OS_NS_stdio.h>

namespace NUB {
namespace {

// Formats a log line by scanning the format by hand and writing straight into the caller's buffer.
// When that attempt meets something it does not do, or runs out of room, its partial output is
// dropped and vsnprintf formats the whole line again from the start. The two attempts need
// separate argument lists, because the first may stop with its own half consumed. Text goes
// through a bounded writer that places a piece whole or not at all.
const char kNulo[] = "(null)";  // what vsnprintf writes for a null "%s"

// Writes into [p, fin) and remembers whether everything fitted.
class Escritor {
 public:
  Escritor(char* p, char* fin) : p_(p), fin_(fin) {}

  bool cabe(size_t n) const { return static_cast<size_t>(fin_ - p_) >= n; }
  bool poner(const char* texto, size_t n) {
    if (!cabe(n)) return false;
    std::memcpy(p_, texto, n);
    p_ += n;
    return true;
  }
  bool poner(char c) {
    if (p_ == fin_) return false;
    *p_++ = c;
    return true;
  }
  bool decimal(unsigned long valor, bool negativo) {
    // Large enough for a sign and the 20 digits of the greatest 64-bit value.
    char cifras[24];
    int n = 0;
    if (negativo) cifras[n++] = '-';
    n += escribir_cifras(valor, 10, cifras + n);
    return poner(cifras, static_cast<size_t>(n));
  }
  bool hexadecimal(unsigned long valor) {
    char cifras[24];
    return poner(cifras, static_cast<size_t>(escribir_cifras(valor, 16, cifras)));
  }
  char* actual() const { return p_; }

 private:
  char* p_;
  char* const fin_;
};

// The negation is done in unsigned arithmetic because the lowest long has no positive counterpart;
// -5 converts to ULONG_MAX - 4, and 0 minus that wraps round to 5.
unsigned long magnitud(long valor) {
  return valor < 0 ? 0UL - static_cast<unsigned long>(valor) : static_cast<unsigned long>(valor);
}

// The quick path: false, with `argumentos` partly consumed, when the format
// holds something it does not do or the text does not fit; `*largo` is the
// length written otherwise.
bool formatear_rapido(char* destino, size_t tam, const char* formato, va_list argumentos, size_t* largo) {
  // One byte stays out of the writer's reach for the final '\0', so `tam` must be at least 1.
  Escritor salida(destino, destino + tam - 1);
  const char* f = formato;
  for (;;) {
    const char* marca = std::strchr(f, '%');
    const size_t literal = marca != nullptr ? static_cast<size_t>(marca - f) : std::strlen(f);
    if (!salida.poner(f, literal)) return false;
    if (marca == nullptr) break;
    f = marca + 1;
    // Only one 'l' is taken. A second one, like a width or a flag, reaches the default case and
    // sends the line to vsnprintf.
    const bool largo_l = *f == 'l';
    if (largo_l) ++f;
    bool fin_de_linea = false;
    bool escrito;
    switch (*f) {
      case 'd':
      case 'i': {
        const long valor = largo_l ? va_arg(argumentos, long) : va_arg(argumentos, int);
        escrito = salida.decimal(magnitud(valor), valor < 0);
        break;
      }
      case 'u':
        escrito =
            salida.decimal(largo_l ? va_arg(argumentos, unsigned long) : va_arg(argumentos, unsigned), false);
        break;
      case 'x':
        escrito =
            salida.hexadecimal(largo_l ? va_arg(argumentos, unsigned long) : va_arg(argumentos, unsigned));
        break;
      case 's': {
        if (largo_l) return false;
        const char* texto = va_arg(argumentos, const char*);
        if (texto == nullptr) texto = kNulo;
        escrito = salida.poner(texto, std::strlen(texto));
        break;
      }
      case 'c': {
        if (largo_l) return false;
        const char c = static_cast<char>(va_arg(argumentos, int));
        fin_de_linea = c == '\0';
        escrito = fin_de_linea || salida.poner(c);
        break;
      }
      case '%':
        if (largo_l) return false;
        escrito = salida.poner('%');
        break;
      // A '%' that ends the format also lands here, so the scan never steps past the terminator.
      default:
        return false;
    }
    if (!escrito) return false;
    if (fin_de_linea) break;
    ++f;
  }
  *salida.actual() = '\0';
  *largo = static_cast<size_t>(salida.actual() - destino);
  return true;
}

}  // namespace

int escribir_cifras(unsigned long valor, unsigned base, char* destino) {
  static const char kCifras[] = "0123456789abcdef";
  char inverso[24];
  int n = 0;
  // The body runs before the test so that 0 gives one digit. Digits come out lowest first: 120 is
  // gathered as "021" and reversed below.
  do {
    inverso[n++] = kCifras[valor % base];
    valor /= base;
  } while (valor != 0);
  for (int i = 0; i < n; ++i) destino[i] = inverso[n - 1 - i];
  return n;
}

size_t formatear_linea(char* destino, size_t tam, const char* formato, va_list argumentos) {
  va_list copia;
  va_copy(copia, argumentos);
  size_t largo = 0;
  const bool hecho = formatear_rapido(destino, tam, formato, copia, &largo);
  va_end(copia);
  if (hecho) return largo;
  ACE_OS::vsnprintf(destino, tam, formato, argumentos);
  // The length is measured because vsnprintf returns what the uncut text would have needed.
  return std::strlen(destino);
}

}  // namespace NUB
