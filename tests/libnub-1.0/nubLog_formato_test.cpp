// Tests of log line formatting: every line comes out as vsnprintf (the one
// the log used before, ACE's) writes it, whether the quick conversions or
// vsnprintf itself make it.
#include "libnub-1.0/FormatoLog.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include <ace/OS_NS_stdio.h>
#include <gtest/gtest.h>

namespace {

// largo is the length the formatter returned, kept apart from texto so that each can be checked.
struct Formateado {
  std::string texto;
  size_t largo;
};

// The buffer starts full of '#', so a missing terminator shows up as stray characters in the text.
Formateado con_log(size_t tam, const char* formato, ...) {
  std::string destino(tam, '#');
  va_list argumentos;
  va_start(argumentos, formato);
  const size_t largo = NUB::formatear_linea(&destino[0], tam, formato, argumentos);
  va_end(argumentos);
  return {destino.c_str(), largo};
}

// Drops the return value of vsnprintf, which counts the untruncated text; the comparison uses the
// length of what was stored.
std::string con_vsnprintf(size_t tam, const char* formato, ...) {
  std::string destino(tam, '#');
  va_list argumentos;
  va_start(argumentos, formato);
  ACE_OS::vsnprintf(&destino[0], tam, formato, argumentos);
  va_end(argumentos);
  return destino.c_str();
}

// A macro, because variable arguments cannot be handed on to two functions. They are evaluated
// twice, so they must have no side effects.
#define COMPARAR(tam, ...)                                        \
  do {                                                            \
    const Formateado obtenido = con_log(tam, __VA_ARGS__);        \
    const std::string esperado = con_vsnprintf(tam, __VA_ARGS__); \
    EXPECT_EQ(obtenido.texto, esperado) << #__VA_ARGS__;          \
    EXPECT_EQ(obtenido.largo, esperado.size()) << #__VA_ARGS__;   \
  } while (false)

TEST(FormatoLog, LasConversionesRapidasEscribenLoMismoQueVsnprintf) {
  const char* nulo = nullptr;
  COMPARAR(6000, "%s::svc()=>envio OK \n", "LocalWriter5001");
  COMPARAR(6000, "%s::Svc() indice=%d, largo=%d, Length %d\n", "LocalReader", 0, -17, 123456);
  COMPARAR(6000, "sin conversiones");
  COMPARAR(6000, "");
  // INT_MIN has no positive counterpart in int, so a conversion that simply negates it would
  // overflow.
  COMPARAR(6000, "%d %d %d %i", INT_MIN, INT_MAX, -1, 0);
  COMPARAR(6000, "%ld %ld %lu %lu %li", LONG_MIN, LONG_MAX, 0UL, ULONG_MAX, -5L);
  COMPARAR(6000, "%u %u %x %x %lx %x", 0U, UINT_MAX, 0U, 0xDEADBEEFU, 0x1234abcdUL, 255U);
  COMPARAR(6000, "ROL=%c%c, 100%% %s", 'A', '\xF1', "fin");
  COMPARAR(6000, "[%s] [%s]", "", nulo);
  COMPARAR(6000, "%s", "al final un %");
  COMPARAR(6000, "%");
}

TEST(FormatoLog, LoQueNoHaceRapidoLoHaceVsnprintf) {
  // The width pads "AB" to four characters and the precision cuts the date to "2026121499".
  COMPARAR(6000, "presentarse: mercado-agente %4s, fecha %.10s|", "AB", "2026121499999");
  COMPARAR(6000, "%05d|%-6d|%+d|% d|%#x|%.3d|%*d|%.*s|", 42, 42, 42, 42, 255U, 7, 4, 9, 2, "abc");
  // %hd converts 70000 to short, 70000 - 65536 = 4464.
  COMPARAR(6000, "%lld %hd %zu %p %f %e %g %X %o", 1LL << 40, 70000, static_cast<size_t>(9), nullptr, 1.5,
           2.5, 3.25, 0xABCU, 8U);
  COMPARAR(6000, "%s %ls %lc", "x", L"y", static_cast<wint_t>('z'));
}

TEST(FormatoLog, UnTextoQueNoCabeSeCortaComoVsnprintf) {
  const std::string largo(100, 'x');
  // tam counts the terminator: with "abcdefghij%d" and 12345, 11 leaves only the letters, 12 adds
  // "1" and 13 adds "12".
  for (size_t tam : {1, 2, 5, 10, 11, 12, 13, 100, 101, 102}) {
    COMPARAR(tam, "%s", largo.c_str());
    COMPARAR(tam, "abcdefghij%d", 12345);
    COMPARAR(tam, "abcdefghij%x%s", 0xFFFFU, "zz");
    COMPARAR(tam, "abcdefghij%%%c", 'q');
    COMPARAR(tam, "abc%4s", "d");
  }
}

TEST(FormatoLog, UnCaracterNuloTerminaLaLinea) {
  // What the log writes of a line is its text up to the first '\0'.
  const Formateado linea = con_log(6000, "antes%cdespues %d", '\0', 5);
  EXPECT_EQ(linea.texto, "antes");
  // Needed besides texto, which c_str() would cut at the null character anyway.
  EXPECT_EQ(linea.largo, 5u);
  // vsnprintf counts 5 + 1 + 5 = 11 characters here, yet the length must be 5.
  const Formateado lento = con_log(6000, "antes%c%5d", '\0', 5);
  EXPECT_EQ(lento.texto, "antes");
  EXPECT_EQ(lento.largo, 5u);
}

}  // namespace
