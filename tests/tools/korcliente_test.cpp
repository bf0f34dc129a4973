// Tests of the korcliente program, run as a child process: against the
// simulator (what it sends comes back and is matched), against the tests'
// market host (what it puts on the wire, byte for byte), and its failures.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/host_prueba.h"
#include "common/proceso.h"
#include "common/prueba.h"
#include "local/bloques_prueba.h"
#include "referencias/referencias.h"
#include "tools/korhost_prueba.h"

#ifndef KORCLIENTE_EJECUTABLE
#error "the build must give the path of the korcliente program"
#endif

namespace {

using prueba::HostPrueba;
using prueba::Korhost;
using ::testing::HasSubstr;

// Runs the program to its end, with its own name put first as argv[0], and hands back its status
// and both outputs. The check is an EXPECT because a fatal ASSERT can only stand in a function
// that returns void.
prueba::ResultadoProceso korcliente(const std::vector<std::string>& palabras, const std::string& directorio) {
  std::vector<std::string> argumentos = {"korcliente"};
  argumentos.insert(argumentos.end(), palabras.begin(), palabras.end());
  prueba::ResultadoProceso r = prueba::ejecutar(KORCLIENTE_EJECUTABLE, argumentos, directorio, 60);
  EXPECT_TRUE(r.terminado) << "korcliente did not end in time";
  return r;
}

// The expected report up to the first time measured: what follows "min " differs from run to run.
// `que` is "records" or "orders" and stands in both the sent and the matched line.
std::string informe(const char* que, int enviados, int recibidos, int emparejados) {
  return std::string(que) + " sent: " + std::to_string(enviados) +
         "\nunits received: " + std::to_string(recibidos) + "\n" + que +
         " matched: " + std::to_string(emparejados) + "\nround trip ms: min ";
}

// gtest makes a new object for each test, so every test has an empty directory of its own, used
// for its input files and as the program's working directory.
class KorclienteTest : public ::testing::Test {
 protected:
  prueba::DirectorioTemporal dir_;
};

TEST_F(KorclienteTest, EveryRecordTheSimulatorEchoesIsMatched) {
  // Four lines make four records: a CR before the newline, a repeated line and an empty one must
  // neither drop a record nor merge two of them.
  prueba::escribir_archivo(dir_ / "lineas.txt", "first line\nsecond line\r\nfirst line\n\n");
  const struct {
    const char* nombre;
    std::vector<std::string> palabras;
    int registros;
  } kCasos[] = {
      {"generated, as fast as possible", {"-n", "200", "-r", "0"}, 200},
      {"generated, paced, long records", {"-n", "5", "-l", "9000", "-r", "200"}, 5},
      {"one per line of a file, repeated and empty lines too", {"-f", dir_ / "lineas.txt"}, 4},
  };
  // One simulator serves all the cases, each over a connection of its own.
  Korhost host({"-q"});
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    std::vector<std::string> palabras = {"-p", std::to_string(host.puerto()), "-q"};
    palabras.insert(palabras.end(), c.palabras.begin(), c.palabras.end());
    const prueba::ResultadoProceso r = korcliente(palabras, dir_.ruta());
    EXPECT_EQ(0, r.estado) << r.error;
    EXPECT_THAT(r.salida, HasSubstr(informe("records", c.registros, c.registros, c.registros)));
  }
  host.detener();
}

TEST_F(KorclienteTest, FixOrdersAreFilledAndShown) {
  Korhost host({"-q"});
  const prueba::ResultadoProceso r =
      korcliente({"-x", "-p", std::to_string(host.puerto_fix()), "-n", "4", "-r", "0"}, dir_.ruta());
  // Status 0 means that every order came back matched.
  EXPECT_EQ(0, r.estado) << r.error;
  // The Logon and Logout answers are received, not matched.
  EXPECT_THAT(r.salida, HasSubstr(informe("orders", 4, 6, 4)));
  // SOH is shown as "|". 35=8 is the execution report that answers an order.
  EXPECT_THAT(r.salida, HasSubstr("fix       8=FIX.4.2|9="));
  EXPECT_THAT(r.salida, HasSubstr("|35=8|"));
  host.detener();
}

// What a local application would send: its length field, the agent code at
// bytes 4 to 7, the text; in EBCDIC. The host echoes nothing, so none is
// matched (status 3).
TEST_F(KorclienteTest, RecordsOnTheWire) {
  prueba::escribir_archivo(dir_ / "lineas.txt", "BUY 100 KOR\nSELL 5\n");
  // The length field is the size of the record less one. "ABCDBUY 100 KOR" has 15 characters and
  // the field 4, 19 in all, hence 18. With -l 30 the generated text fills the 26 bytes after the
  // field, and the field says 29.
  const struct {
    const char* nombre;
    std::vector<std::string> palabras;
    std::vector<std::string> registros;
  } kCasos[] = {
      {"from a file",
       {"-c", "ABCD", "-f", dir_ / "lineas.txt"},
       {prueba::campo(18) + prueba::ebcdic("ABCDBUY 100 KOR"),
        prueba::campo(13) + prueba::ebcdic("ABCDSELL 5")}},
      {"generated",
       {"-n", "2", "-l", "30"},
       {prueba::campo(29) + prueba::ebcdic("KOR1 00000001 abcdefghijkl"),
        prueba::campo(29) + prueba::ebcdic("KOR1 00000002 abcdefghijkl")}},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    // A new host for each case, so that connection 0 is the one this run opened.
    HostPrueba host;
    std::vector<std::string> palabras = {"-p", std::to_string(host.puerto()), "-w", "0", "-r", "0"};
    palabras.insert(palabras.end(), c.palabras.begin(), c.palabras.end());
    const prueba::ResultadoProceso r = korcliente(palabras, dir_.ruta());
    EXPECT_EQ(3, r.estado) << r.error;
    // Fatal, because the comparison below has a meaning only once the units have arrived.
    ASSERT_TRUE(host.esperar_unidades(0, c.registros.size()));
    std::vector<std::string> hexas;
    // Compared as hex, since EBCDIC bytes would be unreadable in a failure message.
    for (const std::string& u : host.unidades(0)) hexas.push_back(prueba::hexa(u));
    std::vector<std::string> esperadas;
    for (const std::string& u : c.registros) esperadas.push_back(prueba::hexa(u));
    EXPECT_EQ(esperadas, hexas);
  }
}

// A script's check: with the simulator echoing nothing, the report is
// printed all the same and the status says that not every record came back
// matched.
TEST_F(KorclienteTest, RecordsThatDoNotComeBackMatchedEndWith3) {
  Korhost host({"-q", "-n"});
  const prueba::ResultadoProceso r =
      korcliente({"-p", std::to_string(host.puerto()), "-n", "5", "-r", "0", "-w", "1", "-q"}, dir_.ruta());
  EXPECT_EQ(3, r.estado) << r.error;
  // The counts are printed as usual, but with no match there are no times, and the last line says
  // so where "min" would stand.
  EXPECT_THAT(r.salida, HasSubstr("records sent: 5\n"));
  EXPECT_THAT(r.salida, HasSubstr("records matched: 0\nround trip ms: none matched\n"));
  host.detener();
}

// Status 1 stands for words or files the program cannot use, 2 for a host it cannot reach.
// Together with 0 and 3 from the tests above, a script can tell the outcomes apart.
TEST_F(KorclienteTest, FailuresEndWithTheirOwnStatus) {
  const struct {
    const char* nombre;
    std::vector<std::string> palabras;
    int estado;
    const char* por_que;
  } kCasos[] = {
      {"nothing listens", {"-p", std::to_string(HostPrueba::puerto_libre())}, 2, "cannot connect"},
      {"unknown option", {"-z"}, 1, "unknown option -z"},
      {"agent code of 2 characters", {"-c", "KO"}, 1, "-c: bad value"},
      {"record too short for its number", {"-l", "19"}, 1, "-l: bad value"},
      {"port 0", {"-p", "0"}, 1, "-p: bad value"},
      {"a file that is not there", {"-f", dir_ / "ninguno.txt"}, 1, "cannot read"},
      {"FIX from a file", {"-x", "-f", dir_ / "ninguno.txt"}, 1, "takes no -f"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    // No case starts a host. Bad words must end with 1 and not 2, which shows that they are
    // checked before any connection is tried.
    const prueba::ResultadoProceso r = korcliente(c.palabras, dir_.ruta());
    EXPECT_EQ(c.estado, r.estado);
    EXPECT_THAT(r.error, HasSubstr(c.por_que));
  }
}

}  // namespace
