// Tests of the lines written at most once a period: what a flood of events
// leaves in the log is one line per period, and the count it gives is every
// event since the line before.
#include "support/avisos_limitados.h"

#include <string>

#include <gtest/gtest.h>

namespace {

ACE_Time_Value ms(long n) { return ACE_Time_Value(n / 1000, (n % 1000) * 1000); }

TEST(AvisoLimitado, OneLinePerPeriodCountingEveryEventSinceTheLast) {
  AvisoLimitado aviso;  // one second
  const struct {
    long instante_ms;
    bool linea;
    int cuantos;  // when a line is due
  } kEventos[] = {
      {10000, true, 1},   // the first is always written
      {10001, false, 0},  //
      {10500, false, 0},  //
      {10999, false, 0},  //
      {11000, true, 4},   // a period after the last line: it and the three before
      {11000, false, 0},  //
      {15000, true, 2},   // after a quiet spell
  };
  for (const auto& e : kEventos) {
    SCOPED_TRACE(e.instante_ms);
    int cuantos = -1;
    EXPECT_EQ(e.linea, aviso.contar(ms(e.instante_ms), &cuantos));
    if (e.linea) {
      EXPECT_EQ(e.cuantos, cuantos);
    }
  }
}

TEST(AvisoPorClave, EachKeyAtMostOncePerPeriodAndOnlyRecentKeysAreKept) {
  AvisoPorClave aviso;  // one second
  EXPECT_TRUE(aviso.toca("10.0.0.1", ms(1000)));
  EXPECT_TRUE(aviso.toca("10.0.0.2", ms(1100)));  // another key has a line of its own
  EXPECT_FALSE(aviso.toca("10.0.0.1", ms(1999)));
  EXPECT_FALSE(aviso.toca("10.0.0.2", ms(1500)));
  EXPECT_TRUE(aviso.toca("10.0.0.1", ms(2000)));
  EXPECT_FALSE(aviso.toca("10.0.0.1", ms(2500)));

  // A flood of addresses, a thousand in each of ten seconds: what is kept
  // never grows past about two periods' worth of keys.
  AvisoPorClave flood;
  size_t mayor = 0;
  for (int segundo = 0; segundo < 10; ++segundo) {
    for (int i = 0; i < 1000; ++i) {
      const std::string clave = std::to_string(segundo) + "." + std::to_string(i);
      EXPECT_TRUE(flood.toca(clave, ms(segundo * 1000L + i)));
      if (flood.claves() > mayor) mayor = flood.claves();
    }
  }
  EXPECT_LE(mayor, 4000u);
}

}  // namespace
