// Tests of the settings store over its ini file.
#include "control/Configuracion.h"

#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/prueba.h"

namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// Checks what the settings store gives back from ini text, how it answers for missing keys,
// sections and files, and what it writes to an attached log. Each test has its own temporary
// directory and a new store; cargar() writes the text to a file there and returns the result of
// loading it, so a test states its input inline. The two trace tests place the log under the same
// directory, then detach and close it before reading it back.
class ConfiguracionTest : public ::testing::Test {
 protected:
  int cargar(const std::string& contenido) {
    prueba::escribir_archivo(dir_ / "KORDLV.cfg", contenido);
    return cfg_.load("KORDLV.cfg", dir_.ruta().c_str());
  }

  // Declared before the store, so the directory is removed only after the store is destroyed.
  prueba::DirectorioTemporal dir_;
  Configuracion cfg_;
};

TEST_F(ConfiguracionTest, ReadsValuesAndTellsMissingOnesAsZeroOrEmpty) {
  // One text covers both comment signs, a blank line, spaces around the equals sign, a trailing
  // tab that is dropped, and quotes that keep a trailing space.
  ASSERT_EQ(0,
            cargar("; comentario\n# otro\n\n[KORDLV]\nDEBUG = 200\nROL=MCAS\t\nNOMBRE=\"con espacios \"\n"));
  EXPECT_EQ("200", cfg_.get("KORDLV", "DEBUG"));
  EXPECT_EQ("MCAS", cfg_.get("KORDLV", "ROL"));
  EXPECT_EQ("con espacios ", cfg_.get("KORDLV", "NOMBRE"));
  EXPECT_EQ("0", cfg_.get("KORDLV", "FALTA"));
  // The third argument changes the answer for a missing key or section from "0" to "".
  EXPECT_EQ("", cfg_.get("KORDLV", "FALTA", true));
  EXPECT_EQ("0", cfg_.get("NOHAY", "DEBUG"));
  EXPECT_EQ("", cfg_.get("NOHAY", "DEBUG", true));
}

TEST_F(ConfiguracionTest, GetIntConvertsLikeAtoi) {
  ASSERT_EQ(0, cargar("[KORDLV]\nA=12abc\nB=abc\nC=-7\n"));
  // Leading digits count and the rest is ignored: "12abc" gives 12, and "abc" gives 0, the same as
  // a missing key.
  EXPECT_EQ(12, cfg_.get_int("KORDLV", "A"));
  EXPECT_EQ(0, cfg_.get_int("KORDLV", "B"));
  EXPECT_EQ(-7, cfg_.get_int("KORDLV", "C"));
  EXPECT_EQ(0, cfg_.get_int("KORDLV", "FALTA"));
  EXPECT_EQ(0, cfg_.get_int("NOHAY", "A"));
}

TEST_F(ConfiguracionTest, SetNeedsAnExistingSection) {
  // open() starts a store without any file, so GENERAL does not exist until it is created below.
  ASSERT_EQ(0, cfg_.open());
  EXPECT_EQ(-1, cfg_.set("GENERAL", "ID", "7"));
  ASSERT_EQ(0, cfg_.crear_seccion("GENERAL"));
  EXPECT_EQ(0, cfg_.set("GENERAL", "ID", "7"));
  EXPECT_EQ("7", cfg_.get("GENERAL", "ID"));
  EXPECT_EQ(0, cfg_.crear_seccion("GENERAL"));  // an existing section is fine
  // Creating the section again must not empty it.
  EXPECT_EQ("7", cfg_.get("GENERAL", "ID"));
}

// A section written in another case in the file is the same section: it is
// read, written and "created" under the agent's name, never left out of
// reach (the heap alone would refuse to make KORDLV beside kordlv).
TEST_F(ConfiguracionTest, SectionNamesMatchWhateverTheirCase) {
  ASSERT_EQ(0, cargar("[kordlv]\nDEBUG=5\n[Otra]\nX=1\n"));
  ASSERT_EQ(0, cfg_.crear_seccion("KORDLV"));
  EXPECT_EQ(0, cfg_.set("KORDLV", "MMAX", "50000"));
  EXPECT_EQ("5", cfg_.get("KORDLV", "DEBUG"));
  EXPECT_EQ(50000, cfg_.get_int("kordlv", "MMAX"));
  // DEBUG came from the file's lower-case section and MMAX from set(); both in one list shows that
  // no second section was made.
  EXPECT_THAT(cfg_.get_names("KORDLV"), UnorderedElementsAre("DEBUG", "MMAX"));
  EXPECT_EQ("1", cfg_.get("OTRA", "X"));
  // A longer name must not match [Otra]: only case is ignored.
  EXPECT_EQ("0", cfg_.get("OTRAS", "X"));
}

// The heap keeps its own order, not the file's.
TEST_F(ConfiguracionTest, NamesOfASectionAndNoneForAMissingOne) {
  ASSERT_EQ(0, cargar("[KORDLV]\nDEBUG=1\nTEST=2\n"));
  EXPECT_THAT(cfg_.get_names("KORDLV"), UnorderedElementsAre("DEBUG", "TEST"));
  EXPECT_TRUE(cfg_.get_names("NOHAY").empty());
}

TEST_F(ConfiguracionTest, MalformedOrMissingFileFailsTheLoad) {
  // The second line has no equals sign. Only a nonzero result is required, not a particular code.
  EXPECT_NE(0, cargar("[KORDLV]\nesto no es una asignacion\n"));
  Configuracion otra;
  EXPECT_NE(0, otra.load("NOEXISTE.cfg", dir_.ruta().c_str()));
}

TEST_F(ConfiguracionTest, ExportThenLoadGivesTheSameValues) {
  Configuracion vacia;
  // A store neither opened nor loaded has nothing to export.
  EXPECT_EQ(-1, vacia.exportar("x.cfg", dir_.ruta().c_str()));
  ASSERT_EQ(0, cargar("[KORDLV]\nDEBUG=10\nIP_KOR_1=127.0.0.1\n"));
  ASSERT_EQ(0, cfg_.exportar("copia.cfg", dir_.ruta().c_str()));
  // A separate store, so the values can only have come from the exported file.
  Configuracion copia;
  ASSERT_EQ(0, copia.load("copia.cfg", dir_.ruta().c_str()));
  EXPECT_EQ("10", copia.get("KORDLV", "DEBUG"));
  EXPECT_EQ("127.0.0.1", copia.get("KORDLV", "IP_KOR_1"));
}

TEST_F(ConfiguracionTest, TracesOnlyWhileALogIsAttached) {
  // Set before the log is created, which is given this variable's name, and restored after the log
  // is destroyed, since locals go in reverse order.
  prueba::VariableEntorno raiz("KORROOTDIR", dir_.ruta());
  prueba::CapturaStderr silencio;
  std::unique_ptr<NUB::nubLog> log(NUB::crear_log("CFG", "log", "KORROOTDIR", 10, 2));
  log->set_nivel(25);
  // Loaded before the log is attached, so the traces checked below come from the get and set
  // calls.
  ASSERT_EQ(0, cargar("[KORDLV]\nDEBUG=10\n"));
  cfg_.set_log(log.get());
  cfg_.get("KORDLV", "DEBUG");
  cfg_.get("KORDLV", "FALTA");
  cfg_.set("NOHAY", "K", "V");
  // Detached while the log is still open: the next lookup must leave no trace of its key.
  cfg_.set_log(nullptr);
  cfg_.get("KORDLV", "NO_TRAZADO");
  log->cierralog();
  const std::string texto = prueba::leer_archivo(dir_ / "log/CFG.log");
  EXPECT_THAT(texto, HasSubstr("==>Configuracion::get section=[KORDLV] key=[DEBUG]\n"));
  EXPECT_THAT(texto, HasSubstr("==>Configuracion::get [10]\n"));
  EXPECT_THAT(texto, HasSubstr("==>Configuracion::get Result=[10]\n"));
  EXPECT_THAT(texto, HasSubstr("==>Configuracion::get ERROR BUSCANDO => section=KORDLV key=FALTA \n"));
  EXPECT_THAT(texto, HasSubstr("==>Configuracion::set section=NOHAY ERROR OPEN SECTION\n"));
  EXPECT_THAT(texto, ::testing::Not(HasSubstr("NO_TRAZADO")));
}

// The site secrets' values never reach a trace, at any level: their keys do.
TEST_F(ConfiguracionTest, TracesNeverShowTheSiteSecrets) {
  prueba::VariableEntorno raiz("KORROOTDIR", dir_.ruta());
  prueba::CapturaStderr silencio;
  std::unique_ptr<NUB::nubLog> log(NUB::crear_log("CFG", "log", "KORROOTDIR", 10, 2));
  // A far higher level than the 25 of the test above, to bring out the most detailed traces.
  log->set_nivel(400);
  ASSERT_EQ(0, cargar("[KORDLV]\nPREFIJO_CLAVE=Zq7#Wk2pX\n"));
  cfg_.set_log(log.get());
  // The caller still gets the full value; only the trace hides it.
  EXPECT_EQ("Zq7#Wk2pX", cfg_.get("KORDLV", "PREFIJO_CLAVE"));
  // Writing is checked as well as reading, since set() traces a value of its own.
  cfg_.set("KORDLV", "VECTOR_AES", "00112233445566778899AABBCCDDEEFF");
  cfg_.get("KORDLV", "VECTOR_AES");
  cfg_.set_log(nullptr);
  log->cierralog();
  const std::string texto = prueba::leer_archivo(dir_ / "log/CFG.log");
  EXPECT_THAT(texto, HasSubstr("key=[PREFIJO_CLAVE]"));
  EXPECT_THAT(texto, HasSubstr("key=VECTOR_AES value=****"));
  EXPECT_THAT(texto, ::testing::Not(HasSubstr("Zq7#Wk2pX")));
  // Looks for the first 20 characters only, so a trace that cut the value short after them would
  // fail too.
  EXPECT_THAT(texto, ::testing::Not(HasSubstr("00112233445566778899")));
}

}  // namespace
