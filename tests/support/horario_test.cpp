// Tests of the trading window: inside or outside, and the wait for its next
// start, for windows within one day and across midnight.
#include "support/horario.h"

#include <string>

#include <gtest/gtest.h>

#include "common/estado_prueba.h"

namespace {

// These tests check a daily trading window held as two times in seconds since midnight, the unit
// hhmmss builds. The first table constructs Horario directly and asks it about a given moment:
// open or closed and, when closed, how long until it opens. The second goes through Horario::leer,
// so it covers the parsing of the settings and the fallback to defaults.
long hhmmss(int h, int m, int s) { return h * 3600L + m * 60L + s; }

TEST(Horario, InsideOrOutsideAndTheWaitForTheNextStart) {
  const struct {
    const char* nombre;
    long desde;
    long hasta;
    long ahora;
    bool abierto;
    // Counted round midnight when today's start has passed: at 21:00 with a start at 08:00 it is
    // 86400 - 75600 + 28800 = 39600. Both ends belong to the window, so the wait at one second
    // past the end is 43199, not 43200.
    long espera;  // outside only: seconds to the next start
  } kCasos[] = {
      {"day, before", hhmmss(8, 0, 0), hhmmss(20, 0, 0), hhmmss(7, 0, 0), false, 3600},
      {"day, at the start", hhmmss(8, 0, 0), hhmmss(20, 0, 0), hhmmss(8, 0, 0), true, 0},
      {"day, inside", hhmmss(8, 0, 0), hhmmss(20, 0, 0), hhmmss(12, 0, 0), true, 0},
      {"day, at the end", hhmmss(8, 0, 0), hhmmss(20, 0, 0), hhmmss(20, 0, 0), true, 0},
      {"day, a second after", hhmmss(8, 0, 0), hhmmss(20, 0, 0), hhmmss(20, 0, 1), false, 43199},
      {"day, at 21:00", hhmmss(8, 0, 0), hhmmss(20, 0, 0), hhmmss(21, 0, 0), false, 39600},
      {"night, at the start", hhmmss(18, 0, 0), hhmmss(6, 0, 0), hhmmss(18, 0, 0), true, 0},
      {"night, in the evening", hhmmss(18, 0, 0), hhmmss(6, 0, 0), hhmmss(23, 59, 59), true, 0},
      {"night, at midnight", hhmmss(18, 0, 0), hhmmss(6, 0, 0), 0, true, 0},
      {"night, after midnight", hhmmss(18, 0, 0), hhmmss(6, 0, 0), hhmmss(3, 0, 0), true, 0},
      {"night, at the end", hhmmss(18, 0, 0), hhmmss(6, 0, 0), hhmmss(6, 0, 0), true, 0},
      {"night, a second after", hhmmss(18, 0, 0), hhmmss(6, 0, 0), hhmmss(6, 0, 1), false, 43199},
      {"night, at noon", hhmmss(18, 0, 0), hhmmss(6, 0, 0), hhmmss(12, 0, 0), false, 21600},
      {"night, a second before", hhmmss(18, 0, 0), hhmmss(6, 0, 0), hhmmss(17, 59, 59), false, 1},
      {"the whole day", 0, hhmmss(23, 59, 59), hhmmss(23, 59, 59), true, 0},
      {"all but one second, across midnight", 2, 0, 1, false, 1},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    const Horario horario(static_cast<int>(c.desde), static_cast<int>(c.hasta));
    EXPECT_EQ(c.abierto, horario.abierto(c.ahora));
    // The wait is asked for only when closed; the 0 in the open rows is a filler that nothing
    // checks.
    if (!c.abierto) {
      EXPECT_EQ(c.espera, horario.hasta_apertura(c.ahora));
    }
    EXPECT_FALSE(horario.vacio());
  }
}

TEST(Horario, ReadFromTheSettingsWithTheirDefaults) {
  const struct {
    const char* inicio;
    const char* fin;
    int desde;
    int hasta;
    // True when both ends are equal. Each end falls back on its own, to 28800 (08:00:00) or 72000
    // (20:00:00), so a bad end beside a start of 20:00:00 gives an empty window.
    bool vacio;
  } kCasos[] = {
      {"09:30:00", "17:00:00", 34200, 61200, false},
      {"18:00:00", "06:00:00", 64800, 21600, false},
      {"8:00", "20:00:00", 28800, 72000, false},  // two parts: the default start
      {"09:00:00", "09:00:00", 32400, 32400, true},
      {"20:00:00", "no es hora", 72000, 72000, true},  // the default end meets the start
      {"25:00:00", "99:99:99", 28800, 72000, false},   // out of range: the defaults
      {"07:60:00", "1a:00:00", 28800, 72000, false},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(std::string(c.inicio) + "-" + c.fin);
    // A new state for each row, so no setting carries over from the row before.
    prueba::EstadoPrueba prueba;
    prueba.fijar("STARTTIME", c.inicio);
    prueba.fijar("ENDTIME", c.fin);
    const Horario horario = Horario::leer(prueba.estado().cfg, "KORDLV");
    EXPECT_EQ(c.desde, horario.desde());
    EXPECT_EQ(c.hasta, horario.hasta());
    EXPECT_EQ(c.vacio, horario.vacio());
  }
}

}  // namespace
