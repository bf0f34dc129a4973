// campos_prueba.h -- the length fields every cutter of the agent is tried
// with, each with what must become of its unit: forwarded whole, or the
// session ended without a byte of it passed on. One table for the local
// and the host side, the stream and the records inside blocks.
#ifndef KOR_TESTS_COMMON_CAMPOS_PRUEBA_H
#define KOR_TESTS_COMMON_CAMPOS_PRUEBA_H

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "referencias/referencias.h"

namespace prueba {

struct CampoLargo {
  const char* nombre;
  std::string campo;  // the 4 bytes of the length field
  int largo;          // what it reads as when it is digits; -1: it is not
  bool reenviado() const { return largo >= 0; }  // else the session ends
};

// Only 4 EBCDIC digits make a length. Every other row once read as some
// number (0 for most, so each byte crossed as a unit of its own).
inline const std::vector<CampoLargo>& campos_largo() {
  static const std::vector<CampoLargo> kCampos = {
      {"EbcdicDigits", ebcdic("0012"), 12},
      {"EbcdicDigitsOfAFiveByteRecord", ebcdic("0004"), 4},
      {"Letters", ebcdic("ABCD"), -1},
      {"AsciiDigits", "0012", -1},
      {"BlanksBeforeTheDigits", ebcdic("  12"), -1},
      {"BlanksAfterTheDigits", ebcdic("12  "), -1},
      {"ASign", ebcdic("-012"), -1},
      {"ALetterAmongTheDigits", ebcdic("01A2"), -1},
      // 0xDC 0xDC 0xDD 0xDE: digits translated to EBCDIC twice, once read
      // as 12.
      {"DigitsTranslatedTwice", std::string("\xDC\xDC\xDD\xDE", 4), -1},
      {"AllBitsSet", std::string(4, '\xFF'), -1},
  };
  return kCampos;
}

inline void PrintTo(const CampoLargo& c, std::ostream* os) { *os << c.nombre; }

// The test name of a row, for INSTANTIATE_TEST_SUITE_P.
inline std::string nombre_campo(const ::testing::TestParamInfo<CampoLargo>& info) { return info.param.nombre; }

// A record whose length field is the row's: as many bytes as the field
// announces when it is digits, 13 in all otherwise; EBCDIC letters after
// the field.
inline std::string unidad_con_campo(const CampoLargo& c) {
  const int contenido = (c.reenviado() ? c.largo + 1 : 13) - 4;
  std::string texto;
  for (int i = 0; i < contenido; ++i) texto += static_cast<char>('K' + i % 10);
  return c.campo + ebcdic(texto);
}

// A Fix-kind block (kind 1) whose length field is the row's. The Fix reader
// refuses units shorter than 20 bytes, so a row of digits gives a block of
// 40 instead.
inline std::string bloque_fix_con_campo(const CampoLargo& c) {
  const std::string campo = c.reenviado() ? ebcdic("0040") : c.campo;
  return campo + std::string(1, '\x01') + std::string(35, 'z');
}

}  // namespace prueba

#endif  // KOR_TESTS_COMMON_CAMPOS_PRUEBA_H
