// Tests of the process log: levels, line layout, dumps, files, rotation,
// history and the writing modes.
#include "libnub-1.0/nubLog.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <ace/OS_NS_sys_time.h>
#include <ace/OS_NS_time.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/prueba.h"
#include "common/regex_prueba.h"

namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// A log under a temporary root named by KORROOTDIR; standard error is
// captured for the life of the fixture.
class LogTest : public ::testing::Test {
 protected:
  // raiz_ takes its value from root_, so root_ must stay declared before raiz_: members are built
  // in declaration order, whatever the initializer list says.
  LogTest() : raiz_("KORROOTDIR", root_.ruta()) {}

  // Takes ownership of what NUB::crear_log returns, which is null when the log file cannot be
  // opened. The level is left as the log starts it, so a test that writes above level 0 sets its
  // own.
  std::unique_ptr<NUB::nubLog> crear(int historico = 10, int modo = 2, const char* nombre = "KORDLV") {
    return std::unique_ptr<NUB::nubLog>(NUB::crear_log(nombre, "log", "KORROOTDIR", historico, modo));
  }
  // A log of `modo` whose thread gathers lines for an hour unless something
  // calls it, so that lines stay in flight; on the clock `reloj` when given.
  std::unique_ptr<NUB::nubLog> crear_reuniendo(int modo, std::atomic<time_t>* reloj = nullptr) {
    // The gathering time is far longer than a test, so a line found on the file early was put
    // there by a call and not by the timer.
    auto log = std::make_unique<NUB::nubLog>(10, modo, std::chrono::hours(1));
    // The lambda keeps the pointer itself, so the caller's atomic has to outlive the log.
    if (reloj != nullptr) log->set_reloj([reloj] { return ACE_Time_Value(reloj->load()); });
    // abrelog is called directly here and not through crear_log, so the directory is made first.
    std::filesystem::create_directories(root_ / "log");
    // abrelog returns 0 on success. A failure becomes a null pointer, which the callers check
    // before use.
    if (log->abrelog(ruta().c_str(), (raiz_log() + "/").c_str()) != 0) return nullptr;
    log->set_nivel(10);
    return log;
  }
  // The root as the log names it: with forward slashes (a Windows root comes
  // with backslashes).
  std::string raiz_log() const {
    std::string raiz = root_.ruta();
    std::replace(raiz.begin(), raiz.end(), '\\', '/');
    return raiz;
  }
  // Built on raiz_log and not on root_.ruta(), so that it matches the path the log prints in its
  // own lines.
  std::string ruta(const std::string& nombre = "KORDLV.log") const { return raiz_log() + "/log/" + nombre; }
  std::string contenido(const std::string& nombre = "KORDLV.log") const {
    return prueba::leer_archivo(ruta(nombre));
  }
  // The lines after the opening lines, without their time and thread prefix.
  std::vector<std::string> cuerpo(const std::string& nombre = "KORDLV.log") const {
    std::vector<std::string> resultado;
    for (const std::string& linea : prueba::lineas(contenido(nombre))) {
      // A line such as 101530.250:(7)==>nivel diez yields "nivel diez"; the 3 characters skipped
      // are the arrow. Opening and closing lines have no arrow and drop out, and so do lines that
      // went through the log thread, whose prefix ends in )=> instead.
      const auto flecha = linea.find("==>");
      if (flecha != std::string::npos) resultado.push_back(linea.substr(flecha + 3));
    }
    return resultado;
  }

  // Declared first, so destroyed last: the directory outlives the variable that points to it.
  prueba::DirectorioTemporal root_;
  prueba::VariableEntorno raiz_;
  prueba::CapturaStderr stderr_;
};

// The texts of the lines that went through the log thread, in file order.
std::vector<std::string> entregadas(const std::string& texto) {
  std::vector<std::string> resultado;
  for (const std::string& linea : prueba::lineas(texto)) {
    // A directly written line ends its prefix in )==> and a handed-over dump in )th=>. Neither
    // contains these three characters in a row, so only text lines from the log thread are taken.
    const auto flecha = linea.find(")=>");
    if (flecha != std::string::npos) resultado.push_back(linea.substr(flecha + 3));
  }
  return resultado;
}

std::string hoy_ddmmaaaa() {
  const time_t ahora = ACE_OS::gettimeofday().sec();
  struct tm t;
  ACE_OS::localtime_r(&ahora, &t);
  char texto[48];
  // tm_mon counts from 0 and tm_year from 1900, so 5 January 2024 is held as 5, 0 and 124 and
  // comes out as 05/01/2024.
  std::snprintf(texto, sizeof texto, "%.2d/%.2d/%.4d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900);
  return texto;
}

// A line is written when its level is not above the threshold: 10 passes at 10 and 15 does not, 0
// passes at 0 and 1 does not. At -1 even level 0 is silent.
TEST_F(LogTest, WritesOnlyLinesAtOrBelowTheThreshold) {
  auto log = crear();
  ASSERT_NE(nullptr, log);
  log->set_nivel(10);
  log->log(10, "nivel diez\n");
  log->log(15, "nivel quince\n");
  log->set_nivel(0);
  log->log(0, "nivel cero\n");
  log->log(1, "nivel uno\n");
  log->set_nivel(-1);
  log->log(0, "nunca\n");
  // Closed before the file is read, so that buffering cannot hide a line from the check.
  log->cierralog();
  EXPECT_THAT(cuerpo(), ::testing::ElementsAre("nivel diez", "nivel cero"));
}

TEST_F(LogTest, LinePrefixAndFinalNewline) {
  auto log = crear();
  log->log(0, "con salto %d\n", 1);
  log->log(0, "sin salto %s", "x");
  log->cierralog();
  const std::string texto = contenido();
  // The pattern runs on into the time digits of the next line, which shows that a single newline
  // separates the two.
  EXPECT_THAT(texto, prueba::ContieneRegex("\n[0-9]{6}\\.[0-9]{3}:\\([0-9]+\\)==>con salto 1\n[0-9]{6}"));
  // This text came without a newline and the log added one.
  EXPECT_THAT(texto, prueba::ContieneRegex("==>sin salto x\n"));
  EXPECT_THAT(texto, Not(HasSubstr("con salto 1\n\n")));
}

TEST_F(LogTest, CutsTextAt5999Characters) {
  auto log = crear();
  // The limit is on the formatted text, as the format itself is just %s. The last 1001 characters
  // are dropped, not carried on to a second line.
  log->log(0, "%s", std::string(7000, 'a').c_str());
  log->cierralog();
  ASSERT_EQ(1u, cuerpo().size());
  EXPECT_EQ(std::string(5999, 'a'), cuerpo()[0]);
}

TEST_F(LogTest, OpeningLinesCarryPathAndTodaysDate) {
  auto log = crear();
  // No line is logged before this, so opening alone must write the INICIO and date lines, and
  // closing the FIN line.
  log->cierralog();
  const std::string texto = contenido();
  EXPECT_THAT(texto, HasSubstr("*** INICIO(" + ruta() + ") ***\n"));
  EXPECT_THAT(texto, HasSubstr("***    FECHA DE PROCESO " + hoy_ddmmaaaa() + "    ***\n"));
  EXPECT_THAT(texto, HasSubstr("*** FIN(" + ruta() + ") - "));
}

struct CasoVolcado {
  const char* nombre;
  // Threshold set on the log, not the level of the dump, which is 0 in each case. It decides
  // whether a long dump is cut.
  int nivel;
  std::string datos;
  bool ebcdic;
  // Leaves out the character row that otherwise follows each row of hex.
  bool solo_hex;
  std::vector<std::string> esperado;
};

// The caller keeps desde + n within datos.
std::string fila_hexa(const std::string& datos, size_t desde, size_t n) {
  std::string texto;
  char par[3];
  for (size_t i = desde; i < desde + n; ++i) {
    // Without the cast a byte such as 0xC1 would be negative where char is signed, and would give
    // FFFFFFC1 instead of C1.
    std::snprintf(par, sizeof par, "%.2X", static_cast<unsigned char>(datos[i]));
    texto += par;
  }
  return texto;
}

// The blank before each letter puts it under the second of its two hex digits, so a row of letters
// is as wide as its row of hex.
std::string fila_letras(const std::string& letras) {
  std::string texto;
  for (char c : letras) (texto += ' ') += c;
  return texto;
}

// Neighbouring rows of 40 bytes must differ, or the dump would fold them as repeats. They do,
// since 40 is not a multiple of 26: the row at 0 starts with A and the row at 40 with O.
std::string secuencia(size_t n) {
  std::string datos;
  for (size_t i = 0; i < n; ++i) datos += static_cast<char>('A' + i % 26);
  return datos;
}

TEST_F(LogTest, DumpLayouts) {
  const std::string largo = secuencia(400);
  // The explicit length keeps the final zero byte, which would otherwise be taken for the
  // terminator.
  const std::string mixto = std::string("\xC1\xC2\xF1\x40\x00", 5);
  std::vector<std::string> truncado;
  // At level 50 a dump of 400 bytes shows its first 80 and its last 80, two rows of 40 at each
  // end.
  for (size_t desde : {0u, 40u}) {
    truncado.push_back(fila_hexa(largo, desde, 40));
    truncado.push_back(fila_letras(largo.substr(desde, 40)));
  }
  // 400 - 160 = 240 bytes are left out, and the marker stands in their place.
  truncado.push_back("             ***     Truncados (240)     ***");
  for (size_t desde : {320u, 360u}) {
    truncado.push_back(fila_hexa(largo, desde, 40));
    truncado.push_back(fila_letras(largo.substr(desde, 40)));
  }
  std::vector<std::string> completo;
  for (size_t desde = 0; desde < 400; desde += 40) completo.push_back(fila_hexa(largo, desde, 40));

  // The repeat count includes the row already printed: 200 equal bytes are five rows, shown once
  // and reported as 5. Of 100 bytes, the two full rows fold and the 20 left over get a row of
  // their own. In the mixed bytes, 0x40 is a blank in EBCDIC and an @ in ASCII, where C1, C2 and
  // F1 come out as dots.
  const CasoVolcado kCasos[] = {
      {"truncated at level 50", 50, largo, false, false, truncado},
      {"whole above level 90", 100, largo, false, true, completo},
      {"folded repeats",
       50,
       std::string(200, 'z'),
       false,
       false,
       {fila_hexa(std::string(40, 'z'), 0, 40), fila_letras(std::string(40, 'z')),
        "                    *** ultima linea se repite 5 veces ***"}},
      {"folded then a partial row",
       50,
       std::string(100, 'z'),
       false,
       true,
       {fila_hexa(std::string(40, 'z'), 0, 40), "                    *** ultima linea se repite 2 veces ***",
        fila_hexa(std::string(20, 'z'), 0, 20)}},
      {"ebcdic character column", 50, mixto, true, false, {"C1C2F14000", " A B 1   ."}},
      {"ascii character column", 50, mixto, false, false, {"C1C2F14000", " . . . @ ."}},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    {
      // The inner block destroys the log before its file is read and removed.
      auto log = crear();
      log->set_nivel(c.nivel);
      log->volcar(0, c.ebcdic, c.datos.data(), static_cast<int>(c.datos.size()), c.solo_hex);
      log->cierralog();
    }
    EXPECT_EQ(c.esperado, cuerpo());
    // Opening a file of the same day appends to it, so without this the next case would also read
    // these rows.
    std::remove(ruta().c_str());
  }
}

TEST_F(LogTest, FileOfAnEarlierDayIsRotatedAtTheFirstLine) {
  std::filesystem::create_directories(root_ / "log");
  // The file was made just now, yet it counts as one of 28/06/2024: the day is taken from this
  // line and becomes the suffix 20240628.
  prueba::escribir_archivo(ruta(), "linea vieja\n***    FECHA DE PROCESO 28/06/2024    ***\n");

  auto log = crear();
  // Set before the first line, because that line rotates the file and the new one gets this
  // heading. Date and time come out joined by a dash.
  log->set_cabecera([] { return NUB::nubLog::Cabecera{"Jun 28 2024", "10:58:51", "PARAMETROS [KORDLV]"}; });
  log->log(0, "primera linea\n");
  log->cierralog();

  const std::string viejo = contenido("KORDLV.log.20240628");
  EXPECT_THAT(viejo, HasSubstr("linea vieja\n"));
  EXPECT_THAT(viejo, HasSubstr("*** REBOBINADO - "));
  const std::string nuevo = contenido();
  EXPECT_THAT(nuevo, Not(HasSubstr("linea vieja")));
  EXPECT_THAT(nuevo, HasSubstr("*** REBOBINADO + "));
  EXPECT_THAT(nuevo, HasSubstr("***    FECHA DE PROCESO " + hoy_ddmmaaaa() + "    ***\n"));
  EXPECT_THAT(nuevo, HasSubstr("BUILD-DATE [Jun 28 2024-10:58:51]\n"));
  EXPECT_THAT(nuevo, HasSubstr("PARAMETROS [KORDLV] \n"));
  EXPECT_THAT(nuevo, HasSubstr("==>primera linea\n"));
}

TEST_F(LogTest, SameDayRestartAppendsToTheSameFile) {
  // Each temporary log is destroyed at the end of its statement, so the first is gone before the
  // second opens the file.
  crear()->log(0, "primera corrida\n");
  crear()->log(0, "segunda corrida\n");
  const std::string texto = contenido();
  EXPECT_THAT(texto, AllOf(HasSubstr("primera corrida"), HasSubstr("segunda corrida")));
  EXPECT_FALSE(prueba::existe(ruta("KORDLV.log.") + hoy_ddmmaaaa()));
}

TEST_F(LogTest, OpeningKeepsAtMostHistoricoRotatedFiles) {
  std::filesystem::create_directories(root_ / "log");
  for (const char* dia : {"20240101", "20240102", "20240103"}) {
    prueba::escribir_archivo(ruta(std::string("KORDLV.log.") + dia), "x");
  }
  // Older than the other three but of another log, so trimming by date alone would wrongly remove
  // it.
  prueba::escribir_archivo(ruta("OTRO.log.20230101"), "x");
  // With a limit of 2 only the oldest of the three goes, at opening and before a line is written.
  auto log = crear(2);
  EXPECT_FALSE(prueba::existe(ruta("KORDLV.log.20240101")));
  EXPECT_TRUE(prueba::existe(ruta("KORDLV.log.20240102")));
  EXPECT_TRUE(prueba::existe(ruta("KORDLV.log.20240103")));
  EXPECT_TRUE(prueba::existe(ruta("OTRO.log.20230101")));
}

TEST_F(LogTest, DayChangeWhileRunningRotatesAndTrimsHistory) {
  const time_t inicio = ACE_OS::gettimeofday().sec();
  time_t reloj = inicio;
  NUB::nubLog log(2, 2);
  // Mode 2 has no log thread, so a plain time_t captured by reference will do. The log is declared
  // after it and is destroyed first.
  log.set_reloj([&reloj] { return ACE_Time_Value(reloj); });
  std::filesystem::create_directories(root_ / "log");
  ASSERT_EQ(0, log.abrelog(ruta().c_str(), (root_.ruta() + "/").c_str()));
  std::vector<std::string> rotados;
  // Each line after the first finds a new day and moves the previous day's file aside. Four days
  // make three rotated files, the limit of 2 removes that of day 0, and day 3 is still in the
  // current file.
  for (int dia = 0; dia < 4; ++dia) {
    log.log(0, "dia %d\n", dia);
    struct tm t;
    ACE_OS::localtime_r(&reloj, &t);
    char nombre[64];
    // Taken before the clock moves on, this is the name the day's file gets when the next day's
    // line rotates it.
    std::snprintf(nombre, sizeof nombre, "KORDLV.log.%.4d%.2d%.2d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday);
    rotados.push_back(nombre);
    reloj += 24 * 3600;
  }
  log.cierralog();
  EXPECT_FALSE(prueba::existe(ruta(rotados[0])));
  EXPECT_TRUE(prueba::existe(ruta(rotados[1])));
  EXPECT_TRUE(prueba::existe(ruta(rotados[2])));
  EXPECT_THAT(contenido(rotados[2]), HasSubstr("==>dia 2\n"));
  EXPECT_THAT(contenido(), HasSubstr("==>dia 3\n"));
}

TEST_F(LogTest, FailedMoveKeepsWritingIntoTheSameFile) {
  std::filesystem::create_directories(root_ / "log");
  prueba::escribir_archivo(ruta(), "***    FECHA DE PROCESO 28/06/2024    ***\n");
  // A non-empty directory in the way of the rotated name makes the move fail.
  std::filesystem::create_directories(ruta("KORDLV.log.20240628") + "/ocupado");
  auto log = crear();
  // This line starts the rotation that fails; it must still be written, into the old file.
  log->log(0, "despues\n");
  log->cierralog();
  const std::string texto = contenido();
  // The failure is reported twice: in the log, with the error number and both paths, and on
  // standard error.
  EXPECT_THAT(texto, HasSubstr("*** REBOBINADO ERROR- ERRNO="));
  EXPECT_THAT(texto, HasSubstr("CMD=(rename " + ruta() + " " + ruta("KORDLV.log.20240628") + ")***"));
  EXPECT_THAT(texto, HasSubstr("==>despues\n"));
  EXPECT_THAT(stderr_.texto(), HasSubstr("ERROR: ejecutando comando de rebobinado"));
}

TEST_F(LogTest, ModeChoiceAndModeLine) {
  // Modes 1 to 3 are the buffer types themselves, without a thread. Mode 4 is a type of its own
  // with a thread, 5 and 6 are types 2 and 3 with a thread, and the values outside 1 to 6 fall
  // back to type 2 without one.
  const struct {
    int modo;
    int tipo_buffer;
    bool con_thread;
  } kModos[] = {{1, 1, false}, {2, 2, false}, {3, 3, false}, {4, 4, true},  {5, 2, true},
                {6, 3, true},  {0, 2, false}, {9, 2, false}, {-1, 2, false}};
  for (const auto& m : kModos) {
    SCOPED_TRACE(m.modo);
    auto log = crear(10, m.modo);
    EXPECT_EQ(m.tipo_buffer, log->tipo_buffer());
    EXPECT_EQ(m.con_thread, log->con_thread());
  }
  EXPECT_THAT(stderr_.texto(), AllOf(HasSubstr("MODO=1\n"), HasSubstr("MODO=4\n"), HasSubstr("MODO=3\n")));
}

TEST_F(LogTest, EveryModeWritesEveryLineFromSeveralThreads) {
  const int kHilos = 4;
  const int kLineas = 300;
  for (int modo = 1; modo <= 6; ++modo) {
    SCOPED_TRACE(modo);
    {
      auto log = crear(10, modo);
      log->set_nivel(10);
      std::vector<std::thread> hilos;
      for (int h = 0; h < kHilos; ++h) {
        hilos.emplace_back([&log, h] {
          for (int i = 0; i < kLineas; ++i) {
            log->log(10, "hilo %d linea %d\n", h, i);
            if (i % 50 == 0) log->volcar(10, false, "0123456789", 10);
          }
        });
      }
      // All threads must be done before cierralog, since lines logged after it go to standard
      // error and not to the file.
      for (auto& hilo : hilos) hilo.join();
      log->cierralog();
    }
    const std::string texto = contenido();
    // Each thread's lines are all there, in the order it wrote them.
    int lineas = 0;
    // Next line number due from each thread. operator[] starts a thread not seen before at 0.
    std::map<int, int> siguiente;
    for (const std::string& linea : prueba::lineas(texto)) {
      int h = 0;
      int i = 0;
      const auto pos = linea.find("hilo ");
      // Headings and dump rows have no such text and are skipped; a line counts only when both
      // numbers can be read.
      if (pos == std::string::npos || std::sscanf(linea.c_str() + pos, "hilo %d linea %d", &h, &i) != 2)
        continue;
      ++lineas;
      // Lines of different threads may interleave in any way; only the order within one thread is
      // checked.
      EXPECT_EQ(siguiente[h]++, i) << "thread " << h;
    }
    EXPECT_EQ(kHilos * kLineas, lineas);
    for (int h = 0; h < kHilos; ++h) {
      EXPECT_THAT(texto,
                  HasSubstr("hilo " + std::to_string(h) + " linea " + std::to_string(kLineas - 1) + "\n"));
    }
    // From mode 4 on the log thread writes the lines, which shows in their shorter prefix and in
    // the line it leaves when it stops.
    if (modo >= 4) {
      EXPECT_THAT(texto, prueba::ContieneRegex("\\)=>hilo 0 linea 0\n"));
      EXPECT_THAT(texto, prueba::ContieneRegex("\\)th=>30313233343536373839\n"));
      EXPECT_THAT(texto, HasSubstr("bajando thread ...\n"));
    }
    // The next mode would append to the same file and count these 1200 lines again.
    std::remove(ruta().c_str());
  }
}

TEST_F(LogTest, ALevelZeroLineIsOnTheFileWhenItsCallReturns) {
  for (int modo : {4, 5, 6}) {
    SCOPED_TRACE(modo);
    {
      auto log = crear_reuniendo(modo);
      ASSERT_NE(nullptr, log);
      std::thread otro([&log] {
        for (int i = 0; i < 20; ++i) log->log(10, "de otro hilo %d\n", i);
      });
      // Joined first, so that all 20 lines are handed over before the urgent one and must stand
      // ahead of it.
      otro.join();
      if (modo != 4) {
        // Mode 4 hands over one line at a time; the others are gathering.
        EXPECT_THAT(contenido(), Not(HasSubstr("de otro hilo 0\n")));
      }
      // A level 0 line takes with it whatever was gathered before, so the file can be read without
      // cierralog.
      log->log(0, "urgente\n");
      const std::vector<std::string> escritas = entregadas(contenido());
      ASSERT_EQ(21u, escritas.size());
      EXPECT_EQ("de otro hilo 0", escritas.front());
      EXPECT_EQ("urgente", escritas.back());
      EXPECT_THAT(contenido(), prueba::ContieneRegex("\n[0-9]{6}\\.[0-9]{3}:\\([0-9]+\\)=>urgente\n$"));

      // A level 0 dump follows the same rule, and both its hex row and its character row must be
      // there.
      log->volcar(0, false, "0123", 4);
      EXPECT_THAT(contenido(), prueba::ContieneRegex("\\)th=>30313233\n\\S+th=> 0 1 2 3\n$"));
    }
    std::remove(ruta().c_str());
  }
}

// Today at 23:59:`segundo`, local time, and the name today's file takes
// when the log rotates at midnight.
struct AntesDeMedianoche {
  time_t instante;
  std::string rotado;
};

AntesDeMedianoche antes_de_medianoche(int segundo) {
  struct tm t;
  const time_t hoy = ACE_OS::gettimeofday().sec();
  ACE_OS::localtime_r(&hoy, &t);
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_sec = segundo;
  // With -1 mktime works out for itself whether daylight saving holds at that hour, which can
  // differ from the flag of the present moment.
  t.tm_isdst = -1;
  char rotado[64];
  std::snprintf(rotado, sizeof rotado, "KORDLV.log.%.4d%.2d%.2d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  const time_t instante = std::mktime(&t);
  return {instante, rotado};
}

TEST_F(LogTest, LinesInFlightAtMidnightGoToTheFileOfTheirStampsDay) {
  const AntesDeMedianoche medianoche = antes_de_medianoche(59);
  const std::string& rotado = medianoche.rotado;

  for (int modo : {5, 6}) {
    SCOPED_TRACE(modo);
    // Declared outside the inner block, so it outlasts the log that reads it; atomic because
    // several threads do.
    std::atomic<time_t> reloj{medianoche.instante};
    {
      auto log = crear_reuniendo(modo, &reloj);
      ASSERT_NE(nullptr, log);
      std::vector<std::thread> hilos;
      for (int h = 0; h < 2; ++h) {
        hilos.emplace_back([&log, h] {
          for (int i = 0; i < 50; ++i) log->log(10, "ayer %d %d\n", h, i);
        });
      }
      for (auto& hilo : hilos) hilo.join();
      // Two seconds after 23:59:59 is 00:00:01 of the next day. The threads are joined by now, so
      // no "ayer" line can take the new time.
      reloj = medianoche.instante + 2;
      for (int i = 0; i < 50; ++i) log->log(10, "hoy %d\n", i);
      log->cierralog();
    }
    const std::vector<std::string> viejas = entregadas(contenido(rotado));
    const std::vector<std::string> nuevas = entregadas(contenido());
    EXPECT_EQ(100, std::count_if(viejas.begin(), viejas.end(),
                                 [](const std::string& l) { return l.rfind("ayer ", 0) == 0; }));
    // Together with the count by prefix, the exact total shows that no line of the other day is in
    // this file.
    EXPECT_EQ(100u, viejas.size());
    EXPECT_EQ(50, std::count_if(nuevas.begin(), nuevas.end(),
                                [](const std::string& l) { return l.rfind("hoy ", 0) == 0; }));
    EXPECT_EQ(50u, nuevas.size());
    EXPECT_THAT(contenido(), HasSubstr("*** REBOBINADO + "));
    // Each line carries its own stamp.
    EXPECT_THAT(contenido(rotado), HasSubstr("\n235959.000:("));
    EXPECT_THAT(contenido(), HasSubstr("\n000001.000:("));
    // The rotated file has to go as well as the current one, since the next mode uses the same two
    // names.
    std::filesystem::remove_all(root_ / "log");
  }
}

TEST_F(LogTest, HandedOverStampsFollowTheClockThroughMillisecondsSecondsAndMidnight) {
  const AntesDeMedianoche medianoche = antes_de_medianoche(58);
  const time_t base = medianoche.instante;
  const std::string& rotado = medianoche.rotado;

  // Clock readings one after another, each with the stamp its line must
  // carry; a dump ("th=>") between lines at the same millisecond.
  struct Caso {
    int segundos;  // after 23:59:58
    // Stamps cut microseconds down to milliseconds without rounding: 5999 still gives .005 and
    // 999999 gives .999.
    long micro;
    bool volcado;
    const char* sello;
  };
  // Some steps change one part of the stamp and keep another: the second moves on while .006
  // stays, and at midnight the day changes while .999 stays. A stamp reused because its
  // milliseconds match would fail here.
  const Caso casos[] = {
      {0, 5000, false, "235958.005"},  {0, 5999, false, "235958.005"}, {0, 5999, true, "235958.005"},
      {0, 5999, false, "235958.005"},  {0, 6000, false, "235958.006"}, {1, 6000, false, "235959.006"},
      {1, 999000, true, "235959.999"}, {1, 999999, false, "235959.999"}, {2, 999000, false, "000000.999"},
      {3, 0, false, "000001.000"},     {3, 1000, true, "000001.001"},
  };
  std::atomic<time_t> segundos{base};
  std::atomic<long> micro{0};
  {
    // With an hour to gather, lines of different times are in flight together, and each must keep
    // the time of its own call.
    NUB::nubLog log(10, 5, std::chrono::hours(1));
    log.set_reloj([&] { return ACE_Time_Value(segundos.load(), micro.load()); });
    std::filesystem::create_directories(root_ / "log");
    ASSERT_EQ(0, log.abrelog(ruta().c_str(), (raiz_log() + "/").c_str()));
    log.set_nivel(10);
    int numero = 0;
    for (const Caso& caso : casos) {
      segundos = base + caso.segundos;
      micro = caso.micro;
      if (caso.volcado) {
        // The running number is the single byte dumped, so a dump can be identified just as a text
        // line can.
        const unsigned char byte = static_cast<unsigned char>(numero++);
        log.volcar(10, false, &byte, 1, true);
      } else {
        log.log(10, "linea %d\n", numero++);
      }
    }
    log.cierralog();
  }
  std::vector<std::string> esperadas;
  int numero = 0;
  for (const Caso& caso : casos) {
    char linea[64];
    if (caso.volcado) {
      // The dumps are cases 2, 6 and 10, so their bytes read 02, 06 and 0A.
      std::snprintf(linea, sizeof linea, "%s:(N)th=>%02X", caso.sello, numero++);
    } else {
      std::snprintf(linea, sizeof linea, "%s:(N)=>linea %d", caso.sello, numero++);
    }
    esperadas.push_back(linea);
  }
  // The lines stamped with a time of day, the thread number replaced by N.
  auto selladas = [](const std::string& texto) {
    std::vector<std::string> resultado;
    // Headings do not start with a time of day and drop out. The second group keeps the arrow, so
    // => and th=> remain distinct.
    const std::regex sello("^([0-9]{6}\\.[0-9]{3}):\\([0-9]+\\)(.*)$");
    for (const std::string& linea : prueba::lineas(texto)) {
      std::smatch partes;
      if (std::regex_match(linea, partes, sello)) resultado.push_back(partes[1].str() + ":(N)" + partes[2].str());
    }
    return resultado;
  };
  const std::vector<std::string> ayer = selladas(contenido(rotado));
  const std::vector<std::string> de_hoy = selladas(contenido());
  // Cases 0 to 7 fall at 23:59:58 and 23:59:59. Case 8, two seconds in, is the first after
  // midnight and opens the new file.
  EXPECT_THAT(ayer, ::testing::ElementsAreArray(esperadas.begin(), esperadas.begin() + 8));
  EXPECT_THAT(de_hoy, ::testing::ElementsAreArray(esperadas.begin() + 8, esperadas.end()));
}

TEST_F(LogTest, CierralogTwiceIsHarmlessAndLaterLinesGoToStderr) {
  auto log = crear(10, 4);
  log->log(0, "antes\n");
  log->cierralog();
  // The second call must leave the file as it is, which the count of FIN lines below confirms.
  log->cierralog();
  log->log(0, "despues del cierre\n");
  const std::string texto = contenido();
  EXPECT_THAT(texto, HasSubstr(")=>antes\n"));
  EXPECT_THAT(texto, Not(HasSubstr("despues del cierre")));
  size_t fines = 0;
  for (size_t pos = texto.find("*** FIN("); pos != std::string::npos; pos = texto.find("*** FIN(", pos + 1))
    ++fines;
  EXPECT_EQ(1u, fines);
  const std::string errores = stderr_.texto();
  EXPECT_THAT(errores, HasSubstr("despues del cierre\n"));
  EXPECT_THAT(errores, HasSubstr("cierralog 17\n"));
}

TEST_F(LogTest, UnopenableFileFailsCreation) {
  std::filesystem::create_directories(ruta());  // a directory where the file goes
  // The failure to open comes back as a null pointer, with the path named on standard error.
  EXPECT_EQ(nullptr, crear());
  EXPECT_THAT(stderr_.texto(), HasSubstr("NO SE PUDO ABRIR LOG " + ruta() + "\n"));
}

TEST_F(LogTest, RootTakesForwardSlashesAndOneTrailingSlash) {
  // Replaces the fixture's value for this test. The slash at its end must not appear doubled in
  // the log's path.
  prueba::VariableEntorno raiz("KORROOTDIR", root_.ruta() + "/");
  auto log = crear();
  ASSERT_NE(nullptr, log);
  EXPECT_EQ(ruta(), log->ruta());
  EXPECT_THAT(stderr_.texto(), HasSubstr("A abrir " + ruta() + ", " + raiz_log() + "/\n"));
}

TEST(Logging, SetLogAnnouncesAttachAndDetach) {
  prueba::DirectorioTemporal root;
  prueba::VariableEntorno raiz("KORROOTDIR", root.ruta());
  prueba::CapturaStderr silencio;
  std::unique_ptr<NUB::nubLog> log(NUB::crear_log("KORDLV", "log", "KORROOTDIR", 10, 2));
  log->set_nivel(99);
  NUB::Logging objeto;
  objeto.set_log(log.get());
  // Setting the log already in place writes nothing, and neither does the second null below: only
  // a change is announced.
  objeto.set_log(log.get());
  objeto.set_log(nullptr);
  objeto.set_log(nullptr);
  // Closed after the last set_log, because the OFF line goes to the log being detached.
  log->cierralog();
  const auto lineas = prueba::lineas(prueba::leer_archivo(root / "log/KORDLV.log"));
  EXPECT_EQ(1, std::count_if(lineas.begin(), lineas.end(), [](const std::string& l) {
              return l.find("==>LOGGING ON...") != std::string::npos;
            }));
  EXPECT_EQ(1, std::count_if(lineas.begin(), lineas.end(), [](const std::string& l) {
              return l.find("==>LOGGING OFF...") != std::string::npos;
            }));
}

}  // namespace
