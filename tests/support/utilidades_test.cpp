// Tests of the text, date and code-page helpers.
#include "support/utilidades.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <ace/OS_NS_time.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/prueba.h"
#include "common/regex_prueba.h"

namespace {

using ::testing::ElementsAre;

// The first trip starts from EBCDIC codes, the second from ASCII codes. If two codes shared one
// translation, one of them would come back changed, so each table has to be one-to-one over all
// 256 values and the inverse of the other.
TEST(CodePage, EveryByteSurvivesTheRoundTripBothWays) {
  char todos[256];
  for (int i = 0; i < 256; ++i) todos[i] = static_cast<char>(i);
  char ida[256];
  char vuelta[256];
  ebcdic_a_ascii(todos, 256, ida);
  ascii_a_ebcdic(ida, 256, vuelta);
  EXPECT_EQ(0, std::memcmp(todos, vuelta, 256));
  ascii_a_ebcdic(todos, 256, ida);
  ebcdic_a_ascii(ida, 256, vuelta);
  EXPECT_EQ(0, std::memcmp(todos, vuelta, 256));
}

// The round trip would also pass with a table that shuffles the bytes in some other way. These
// fixed pairs tie it to the real code page, each one checked in both directions.
TEST(CodePage, KnownCharactersOfTheTable) {
  const struct {
    unsigned char ebcdic;
    char ascii;
  } kFilas[] = {{0xF0, '0'}, {0xF9, '9'}, {0x40, ' '}, {0x6A, '|'}, {0xC1, 'A'}, {0xE9, 'Z'},
                {0x81, 'a'}, {0xA9, 'z'}, {0x4B, '.'}, {0x7E, '='}, {0x5B, '$'}, {0xE0, '\\'}};
  for (const auto& f : kFilas) {
    SCOPED_TRACE(f.ascii);
    EXPECT_EQ(static_cast<unsigned char>(f.ascii), ebcdic_a_ascii(f.ebcdic));
    EXPECT_EQ(f.ebcdic, ascii_a_ebcdic(static_cast<unsigned char>(f.ascii)));
  }
}

// Source and destination may be the same buffer, and a length of zero or less must write nothing.
TEST(CodePage, TranslatesInPlaceAndIgnoresEmptyInput) {
  char texto[] = "AGENTE 0042";
  // 11 is the length without the closing NUL, which stays in place so that the text can be
  // compared as a C string after the trip back.
  ascii_a_ebcdic(texto, 11, texto);
  EXPECT_EQ('\xC1', texto[0]);
  ebcdic_a_ascii(texto, 11, texto);
  EXPECT_STREQ("AGENTE 0042", texto);
  char intacto[] = "xy";
  ebcdic_a_ascii("zz", 0, intacto);
  ebcdic_a_ascii("zz", -3, intacto);
  EXPECT_STREQ("xy", intacto);
}

// A field may hold digits of either code, F0 to F9 or plain ASCII. A leading blank is skipped,
// reading stops at the first character that is no digit ("12ab" gives 12), and a field without
// digits gives 0.
TEST(CampoNumerico, ReadsEbcdicAndAsciiDigits) {
  const struct {
    const char* nombre;
    std::string texto;
    int valor;
  } kCasos[] = {
      {"ebcdic", std::string("\xF0\xF0\xF3\xF5", 4), 35},
      {"ascii", "0035", 35},
      {"ebcdic 9999", std::string("\xF9\xF9\xF9\xF9", 4), 9999},
      {"ascii with trailing junk", "12ab", 12},
      {"ebcdic letters", std::string("\xC1\xC2\xC3\xC4", 4), 0},
      {"ebcdic space then digits", std::string("\x40\xF1\xF2\xF3", 4), 123},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(c.valor, campo_numerico(c.texto.data(), static_cast<int>(c.texto.size())));
  }
  // With length 0 the digits behind the pointer must not be looked at.
  EXPECT_EQ(0, campo_numerico("12", 0));
}

// A text with n separators gives n + 1 pieces: "::" gives three empty ones. The empty text gives
// one empty piece, not an empty list, so a caller can always take the first.
TEST(Dividir, KeepsEmptyPieces) {
  EXPECT_THAT(dividir("08:00:00", ':'), ElementsAre("08", "00", "00"));
  EXPECT_THAT(dividir("8:00", ':'), ElementsAre("8", "00"));
  EXPECT_THAT(dividir("::", ':'), ElementsAre("", "", ""));
  EXPECT_THAT(dividir("sin", ':'), ElementsAre("sin"));
  EXPECT_THAT(dividir("", ':'), ElementsAre(""));
}

// The masks say which position holds which digit: the D, M and A of the second are matched with
// those of the first, so 28/06/2024 becomes 20240628. Text past the mask is ignored.
TEST(FechaAEntero, ReadsDayMonthYearPositions) {
  EXPECT_EQ(20240628, fecha_a_entero("AAAAMMDD", "DD/MM/AAAA", "28/06/2024"));
  EXPECT_EQ(19991231, fecha_a_entero("AAAAMMDD", "DD/MM/AAAA", "31/12/1999    ***"));
  // Short text: the missing positions count as zeros, nothing is read past the end.
  EXPECT_EQ(6 * 100 + 28, fecha_a_entero("AAAAMMDD", "DD/MM/AAAA", "28/06"));
}

// Both slashes count in the same path, whichever comes last. A path that ends in one has an empty
// name, not the name of the folder.
TEST(NombreArchivo, TakesTheLastSeparatorOfEitherKind) {
  EXPECT_STREQ("c.log", nombre_archivo("C:/a\\b/c.log"));
  EXPECT_STREQ("c.log", nombre_archivo("C:\\a/b\\c.log"));
  EXPECT_STREQ("agent.exe", nombre_archivo("agent.exe"));
  EXPECT_STREQ("", nombre_archivo("dir/"));
}

// Null equals only null, and is never read as text.
TEST(Iguales, NullAndTexts) {
  EXPECT_TRUE(iguales(nullptr, nullptr));
  EXPECT_FALSE(iguales("a", nullptr));
  EXPECT_FALSE(iguales(nullptr, "a"));
  EXPECT_TRUE(iguales("MCAS", "MCAS"));
  EXPECT_FALSE(iguales("MCAS", "MCNG"));
}

TEST(AHexa, UpperCaseDigitsAndNul) {
  const unsigned char datos[] = {0x00, 0xAB, 0x7F, 0xF0};
  // Two digits for each of the 4 bytes, and the NUL.
  char texto[9];
  // The fill leaves no zero byte in the buffer, so the end that the comparison finds is one that
  // a_hexa wrote.
  std::memset(texto, 'x', sizeof texto);
  a_hexa(datos, 4, texto);
  EXPECT_STREQ("00AB7FF0", texto);
}

TEST(TextoErrno, UsesErrnoAndItsText) {
  errno = ENOENT;
  EXPECT_EQ("ERRNO=2 [" + std::string(std::strerror(ENOENT)) + "]", texto_errno_s());
  // errno is set again right before the call because the checks in between may have changed it.
  errno = EACCES;
  EXPECT_STREQ(("ERRNO=13 [" + std::string(std::strerror(EACCES)) + "]").c_str(), texto_errno());
}

TEST(FechaHora, HasTheDayMonthYearTimeLayout) {
  // The tens of the seconds go up to 6 so that a leap second, shown as 60, still fits.
  EXPECT_THAT(fecha_hora_s(), prueba::CoincideRegex("[0-3][0-9]/[01][0-9]/[0-9]{4}-[0-2][0-9]:[0-5][0-9]:[0-6][0-9]"));
  // 10 characters of date, the dash and 8 of time.
  EXPECT_EQ(19u, std::strlen(fecha_hora()));
}

// The once-a-second conversion (and the once-a-day midnight behind the
// seconds of the day) gives what a conversion of every instant gives, in the
// order a clock (or a test's clock) may show them: the same
// second again, the next, a step back, the daylight-saving changes and the
// turn of the year of a zone that has them.
TEST(HoraLocal, MatchesAConversionOfEveryInstant) {
  // Declared before zona, so destroyed after it: this tzset() runs once zona has ended and takes
  // up the TZ found then. In the opposite order the C library would keep the test's zone for the
  // tests that follow.
  struct ZonaDeVuelta {
    ~ZonaDeVuelta() { tzset(); }
  } de_vuelta;
  // CET is one hour ahead of UTC; CEST runs from the last Sunday of March to the last Sunday of
  // October at 03:00. The rules stand in the string itself, so no zone database is needed.
  prueba::VariableEntorno zona("TZ", std::string("CET-1CEST,M3.5.0,M10.5.0/3"));
  // localtime_r need not look at TZ by itself; tzset() makes the new value count.
  tzset();
  const time_t kInstantes[] = {
      1774745999, 1774745999, 1774746000, 1774745999,  // 01:59:59 CET, 03:00:00 CEST, back
      1792889999, 1792890000, 1792890001,              // 02:59:59 CEST, 02:00:00 CET
      1798757999, 1798758000, 1798758000, 0,           // 23:59:59 on 31/12, 00:00:00, the epoch
  };
  for (const time_t instante : kInstantes) {
    struct tm esperada;
    // A conversion made afresh is the reference. hora_local is called for the instants in the
    // order of the list, so whatever it keeps from one call is put to the test by the next.
    ASSERT_NE(nullptr, ACE_OS::localtime_r(&instante, &esperada));
    struct tm obtenida;
    hora_local(instante, &obtenida);
    char texto_esperado[64];
    char texto_obtenido[64];
    // One text holds the date, time, weekday, day of the year, zone name and offset, so a mismatch
    // in any of them shows in readable form.
    std::strftime(texto_esperado, sizeof texto_esperado, "%Y%m%d %H%M%S %w %j %Z %z", &esperada);
    std::strftime(texto_obtenido, sizeof texto_obtenido, "%Y%m%d %H%M%S %w %j %Z %z", &obtenida);
    EXPECT_STREQ(texto_esperado, texto_obtenido) << "instante " << static_cast<long long>(instante);
    EXPECT_EQ(esperada.tm_isdst, obtenida.tm_isdst);

    struct tm medianoche = esperada;
    medianoche.tm_hour = 0;
    medianoche.tm_min = 0;
    medianoche.tm_sec = 0;
    // With -1 mktime finds out by itself whether daylight saving was in force at midnight, which
    // may differ from the instant. At 03:00:00 CEST on the day of the change, midnight was still
    // CET, so the result is 7200 seconds and not 10800.
    medianoche.tm_isdst = -1;
    EXPECT_EQ(static_cast<long>(instante - std::mktime(&medianoche)), segundos_del_dia(instante))
        << "instante " << static_cast<long long>(instante);
  }
}

TEST(VariableEntorno, ValueDefaultAndCut) {
  prueba::VariableEntorno fijada("KOR_PRUEBA_VAR", std::string("valor"));
  prueba::VariableEntorno ausente("KOR_PRUEBA_AUSENTE", std::nullopt);
  prueba::VariableEntorno larga("KOR_PRUEBA_LARGA", std::string(300, 'x'));
  EXPECT_STREQ("valor", variable_entorno("KOR_PRUEBA_VAR", "d"));
  EXPECT_EQ("d", variable_entorno_s("KOR_PRUEBA_AUSENTE", "d"));
  // Values are cut to 127 characters. The null default is not needed here, since the variable
  // exists.
  EXPECT_EQ(std::string(127, 'x'), variable_entorno_s("KOR_PRUEBA_LARGA", nullptr));
}

// Each thread checks the text behind the returned pointer while the other asks for a value of
// another length. A buffer shared between threads would sooner or later show one of them the
// other's text.
TEST(VariableEntorno, PointerFormsAreSafeAcrossThreads) {
  prueba::VariableEntorno a("KOR_PRUEBA_A", std::string("aaaa"));
  prueba::VariableEntorno b("KOR_PRUEBA_B", std::string("bbbbbbbb"));
  auto leer = [](const char* nombre, const std::string& esperado, bool* bien) {
    for (int i = 0; i < 2000; ++i) {
      if (esperado != variable_entorno(nombre, "")) *bien = false;
      (void)fecha_hora();
      (void)texto_errno();
    }
  };
  // Each thread writes only its own flag, and both are read after the joins, so no lock is needed.
  bool bien_a = true;
  bool bien_b = true;
  std::thread ta(leer, "KOR_PRUEBA_A", "aaaa", &bien_a);
  std::thread tb(leer, "KOR_PRUEBA_B", "bbbbbbbb", &bien_b);
  ta.join();
  tb.join();
  EXPECT_TRUE(bien_a);
  EXPECT_TRUE(bien_b);
}

TEST(LeerLinea, LengthsAndEnd) {
  prueba::DirectorioTemporal dir;
  // The middle line has 21 bytes with its newline and comes in pieces of 9, 9 and 3 through the
  // 10-byte buffer. The last line has no newline, which the count shows: "uno" gives 4, "fin"
  // gives 3.
  prueba::escribir_archivo(dir / "f", "uno\n" + std::string(20, 'z') + "\nfin");
  FILE* f = std::fopen((dir / "f").c_str(), "r");
  ASSERT_NE(nullptr, f);
  char buffer[10];
  EXPECT_EQ(4, leer_linea(buffer, sizeof buffer, f));
  EXPECT_EQ(9, leer_linea(buffer, sizeof buffer, f));  // cut at size - 1
  EXPECT_EQ(9, leer_linea(buffer, sizeof buffer, f));
  EXPECT_EQ(3, leer_linea(buffer, sizeof buffer, f));  // "zz\n"
  EXPECT_EQ(3, leer_linea(buffer, sizeof buffer, f));  // "fin"
  // The end of the file is -1, not 0.
  EXPECT_EQ(-1, leer_linea(buffer, sizeof buffer, f));
  std::fclose(f);
}

TEST(SegundosDelDia, WithinADay) {
  // Without an argument the present moment is used, so only the range can be checked.
  const long s = segundos_del_dia();
  EXPECT_GE(s, 0);
  EXPECT_LT(s, 25 * 3600);  // a daylight-saving day may be 25 hours long
}

}  // namespace
