// Tests of the korhost program, run as a child process on loopback and
// spoken to with plain sockets: its answer to presentations, the echo of
// records and of the records inside blocks, kind-3 packing, generated
// records and heartbeats, the FIX acceptor, and its command line.
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <ace/ACE.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/host_prueba.h"
#include "local/bloques_prueba.h"
#include "referencias/referencias.h"
#include "tools/korhost_prueba.h"

namespace {

using prueba::HostPrueba;
using prueba::Korhost;
using ::testing::HasSubstr;
using ::testing::Not;

const char kSoh = '\x01';
// The size of the answer to a presentation. Reading exactly this much leaves the stream at the
// first unit after it.
const size_t kLargoRespuesta = 43;
// A vector other than the built-in one, and its bytes.
const char kVectorPropio[] = "000102030405060708090A0B0C0D0E0F";
// The same 16 bytes as the hex digits of kVectorPropio: the text goes to the program with -v,
// these go to the test's own cipher. Change both together.
const unsigned char kBytesVector[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// The presentation as the agent writes it: its length, the agent code, the
// date and time, message type 0007 at bytes 27 to 30, the version and the
// last session number, an end mark; all in EBCDIC.
std::string presentacion(const std::string& codigo = "KOR1") {
  std::string texto = "0000" + codigo + "00" + "240101093000" + "000000007SST;1.0.0.0;0000000000;";
  char cifras[8];
  // The text has 54 characters, so the field becomes "0054". The end mark is added after the
  // count, which makes the field the size less one, as in any record.
  std::snprintf(cifras, sizeof cifras, "%04zu", texto.size());
  // The digits take the place of the four zeros, so the positions of the other fields do not move.
  texto.replace(0, 4, cifras);
  return prueba::ebcdic(texto + ".");
}

// The answer expected from the simulator, written by the test host. Only the session, the date and
// the cipher letter are set; the other fields keep that host's defaults.
std::string respuesta(const std::string& sesion, const std::string& fecha, char cifrado) {
  HostPrueba::Respuesta r;
  r.sesion = sesion;
  r.fecha = fecha;
  r.cifrado = cifrado;
  return HostPrueba::respuesta(r);
}

// Opens a session on the standard port: presentation sent, answer read.
std::unique_ptr<ACE_SOCK_Stream> sesion_abierta(Korhost& host, std::string* contestada = nullptr) {
  // The answer is always read here, even when the caller does not want it, so that the caller's
  // next read starts at the first unit after it. A short answer is not reported here: it shows
  // when the caller compares `contestada`.
  std::unique_ptr<ACE_SOCK_Stream> c = prueba::conectar(host.puerto());
  EXPECT_EQ(c->send_n(presentacion().data(), presentacion().size()),
            static_cast<ssize_t>(presentacion().size()));
  const std::string r = prueba::leer_exacto(*c, kLargoRespuesta);
  if (contestada != nullptr) *contestada = r;
  return c;
}

// A failed ASSERT leaves only this helper, not the test that called it; the test goes on and fails
// at its next read.
void enviar(ACE_SOCK_Stream& c, const std::string& bytes) {
  ASSERT_EQ(c.send_n(bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// --- FIX, built and checked here independently of the tools' code ---

using Campos = std::vector<std::pair<int, std::string>>;

// The body is built first because field 9 needs its size, SOHs included: a body of just 35=0 has 5
// bytes and gives "9=5". The checksum is the sum of all bytes before "10=", modulo 256, in three
// digits.
std::string fix(const std::string& version, const Campos& campos) {
  std::string cuerpo;
  for (const auto& c : campos) cuerpo += std::to_string(c.first) + "=" + c.second + kSoh;
  std::string mensaje = "8=" + version + kSoh + "9=" + std::to_string(cuerpo.size()) + kSoh + cuerpo;
  unsigned suma = 0;
  // Taken as unsigned, so that a byte above 127 adds its value instead of lowering the sum.
  for (unsigned char b : mensaje) suma += b;
  char cola[16];
  std::snprintf(cola, sizeof cola, "10=%03u%c", suma % 256, kSoh);
  return mensaje + cola;
}

// The header of the client's side, with the message type first in the body, as FIX asks. The
// sequence number is the client's own count, apart from the simulator's.
Campos cabecera(const std::string& tipo, int secuencia) {
  return {{35, tipo},
          {49, "CLIENTE"},
          {56, "KORHOST"},
          {34, std::to_string(secuencia)},
          {52, "20240101-09:30:00.000"}};
}

// `a` is taken by value, so a header made in the call can be extended without changing any list
// the caller holds.
Campos mas(Campos a, const Campos& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One message read by its own framing: up to the SOH after "9=N", then N
// bytes of body and the 7 of the trailer. Empty when it did not come.
std::string leer_fix(ACE_SOCK_Stream& c) {
  std::string m;
  int soh = 0;
  // Read byte by byte up to the second SOH, the one that ends field 9. A larger read could take
  // bytes of the next message, and the next call would then miss them.
  while (soh < 2) {
    const std::string b = prueba::leer_exacto(c, 1);
    if (b.empty()) return std::string();
    m += b;
    if (b[0] == kSoh) ++soh;
  }
  // The SOH in front makes sure that it is field 9 itself and not the end of some longer tag. The
  // number starts 3 bytes further on, and the conversion stops at its SOH.
  const size_t nueve = m.find(std::string(1, kSoh) + "9=");
  if (nueve == std::string::npos) return std::string();
  const size_t cuerpo = std::stoul(m.substr(nueve + 3));
  return m + prueba::leer_exacto(c, cuerpo + 7);
}

// The fields of a message, after checking BodyLength and CheckSum against
// the bytes themselves.
std::map<int, std::string> campos_verificados(const std::string& m) {
  std::map<int, std::string> campos;
  const size_t fin_version = m.find(kSoh);
  const size_t fin_largo = m.find(kSoh, fin_version + 1);
  // Searched from the end, because the trailer is the last field and the same three characters may
  // stand earlier, as in "110=".
  const size_t cola = m.rfind("10=");
  EXPECT_TRUE(fin_version != std::string::npos && fin_largo != std::string::npos && cola != std::string::npos)
      << m;
  // An empty map makes the callers' comparisons fail, instead of going on with positions that were
  // not found.
  if (cola == std::string::npos || fin_largo == std::string::npos) return campos;
  // For "8=FIX.4.2" and "9=72" the two SOHs are at 9 and 14, so the digits start at 12 and there
  // are 14 - 9 - 3 = 2 of them. The body runs from the byte after the second SOH up to the
  // trailer.
  EXPECT_EQ(std::to_string(cola - fin_largo - 1), m.substr(fin_version + 3, fin_largo - fin_version - 3))
      << "BodyLength of " << m;
  unsigned suma = 0;
  for (size_t i = 0; i < cola; ++i) suma += static_cast<unsigned char>(m[i]);
  char esperada[8];
  std::snprintf(esperada, sizeof esperada, "%03u", suma % 256);
  EXPECT_EQ(esperada, m.substr(cola + 3, 3)) << "CheckSum of " << m;
  EXPECT_EQ(m.back(), kSoh);
  size_t inicio = 0;
  while (inicio < m.size()) {
    const size_t fin = m.find(kSoh, inicio);
    const size_t igual = m.find('=', inicio);
    const int tag = std::stoi(m.substr(inicio, igual - inicio));
    // When a tag repeats, its first value is kept. A tag that is absent reads as an empty string
    // through [], so comparing it with a real value fails.
    if (campos.count(tag) == 0) campos[tag] = m.substr(igual + 1, fin - igual - 1);
    inicio = fin + 1;
  }
  return campos;
}

// Each connection takes the next session number, ten digits wide, so 9999999999 is followed by
// 0000000000. The date and the cipher letter are the ones given on the command line, or today and
// N.
TEST(Korhost, PresentationsAreAnsweredWithTheNextSessionAndRecordsEchoedInOrder) {
  const struct {
    const char* nombre;
    std::vector<std::string> palabras;
    std::string sesion;
    std::string siguiente;
    std::string fecha;
    char cifrado;
  } kCasos[] = {
      {"defaults", {}, "0000000001", "0000000002", HostPrueba::hoy(), 'N'},
      {"given", {"-s", "0000000041", "-d", "240229", "-c", "S"}, "0000000041", "0000000042", "240229", 'S'},
      {"the last number wraps", {"-s", "9999999999"}, "9999999999", "0000000000", HostPrueba::hoy(), 'N'},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    // A new simulator for each case: the options differ, and the numbering has to start from the
    // case's first number.
    Korhost host(c.palabras);
    std::string primera;
    std::unique_ptr<ACE_SOCK_Stream> uno = sesion_abierta(host, &primera);
    EXPECT_EQ(prueba::hexa(respuesta(c.sesion, c.fecha, c.cifrado)), prueba::hexa(primera));
    std::string segunda;
    // The first connection is still open here, so the number moves on with each presentation and
    // not when a session ends.
    std::unique_ptr<ACE_SOCK_Stream> dos = sesion_abierta(host, &segunda);
    EXPECT_EQ(prueba::hexa(respuesta(c.siguiente, c.fecha, c.cifrado)), prueba::hexa(segunda));

    // A heartbeat between two records is taken, not echoed: the third
    // record comes right after the first two.
    const std::string r1 = prueba::registro(80, 'A');
    // Different sizes and letters, so that a swapped or badly cut echo cannot look right.
    const std::string r2 = prueba::registro(1200, 'K');
    const std::string r3 = prueba::registro(6, 'Q');
    // All three units go in one write: the simulator must cut them by their length fields and not
    // by what one read brings.
    enviar(*uno, r1 + prueba::latido_texto() + r2);
    // Exactly the two records are read. An echoed heartbeat would stand between them and break the
    // comparison.
    EXPECT_EQ(r1 + r2, prueba::leer_exacto(*uno, r1.size() + r2.size()));
    enviar(*uno, r3);
    EXPECT_EQ(r3, prueba::leer_exacto(*uno, r3.size()));

    const prueba::ResultadoProceso fin = host.detener();
    // Each unit has its line, with its text in ASCII.
    EXPECT_THAT(fin.salida, HasSubstr("#1 <-    80 record    KOR1ABCDEFGHIJKLMNOPQRST"));
  }
}

TEST(Korhost, RecordsInsideTheAgentsBlocksAreEchoedOneByOne) {
  // The session key depends on the date, so it must be the one that the cases give with -d; the
  // second key also depends on the prefix given with -k.
  const std::string clave = HostPrueba::clave_sesion("240101");
  const std::string clave_propia = HostPrueba::clave_sesion("240101", "PRUEBA123");
  const struct {
    const char* nombre;
    std::vector<std::string> palabras;
    char tipo;
    std::string clave;
    // Null where the case gives no -v, so both sides use the built-in vector.
    const unsigned char* vector;
  } kCasos[] = {
      {"kind 1", {}, kBloqueComprimido, "", nullptr},
      {"kind 2 under the session key", {"-c", "S", "-d", "240101"}, kBloqueCifrado, clave, nullptr},
      {"kind 2 with a prefix and a vector of its own",
       {"-c", "S", "-d", "240101", "-k", "PRUEBA123", "-v", kVectorPropio},
       kBloqueCifrado,
       clave_propia,
       kBytesVector},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    Korhost host(c.palabras);
    std::unique_ptr<ACE_SOCK_Stream> s = sesion_abierta(host);
    const std::string registros = prueba::registro(120, 'A') + prueba::registro(3000, 'K');
    // The agent's blocks may carry a heartbeat; it is not a record.
    std::string carga =
        prueba::comprimir_zlib(registros + prueba::latido_texto() + prueba::registro(50, 'Q'));
    // The records are compressed first and the result is enciphered, so the simulator has to
    // decipher before it inflates.
    if (c.tipo == kBloqueCifrado) {
      std::string cifrada;
      ASSERT_TRUE(prueba::aes_sistema(true, c.clave, carga, &cifrada, c.vector));
      carga = cifrada;
    }
    // A loose record right behind the block, in the same write: it comes back whole only if the
    // block was consumed to its exact end.
    const std::string suelto = prueba::registro(40, 'Z');
    enviar(*s, prueba::bloque(c.tipo, carga) + suelto);
    // What was inside the block comes first, in order and without the heartbeat, then the loose
    // record.
    const std::string esperado = registros + prueba::registro(50, 'Q') + suelto;
    EXPECT_EQ(prueba::hexa(esperado), prueba::hexa(prueba::leer_exacto(*s, esperado.size())));
    host.detener();
  }
}

// What cannot be taken ends that connection only: the simulator goes on
// answering others.
TEST(Korhost, BrokenInputEndsItsConnectionOnly) {
  // The last case compresses only the first 150 of these 200 bytes, so the block inflates well but
  // its record is shorter than its length field says. In the case before it, the block is
  // enciphered with the key of the following day.
  const std::string registro = prueba::registro(200, 'A');
  const struct {
    const char* nombre;
    std::vector<std::string> palabras;
    std::string unidad;
    const char* error;
  } kCasos[] = {
      {"a block shorter than its head",
       {},
       prueba::campo(3) + std::string(1, kBloqueComprimido),
       "damaged unit head"},
      // 0x79 0xDD 0xDE 0xDF read twice translated as "-123".
      {"a record with a negative length",
       {},
       std::string("\x79\xDD\xDE\xDF", 4) + prueba::ebcdic("A"),
       "damaged unit head"},
      {"a block that does not inflate",
       {},
       prueba::bloque(kBloqueComprimido, "not zlib at all"),
       "does not inflate"},
      {"a block under another key",
       {"-c", "S", "-d", "240101"},
       prueba::bloque(kBloqueCifrado, prueba::aes(HostPrueba::clave_sesion("240102"),
                                                  prueba::comprimir_zlib(registro), true)),
       "does not decipher"},
      {"records that do not cut whole",
       {},
       prueba::bloque(kBloqueComprimido, prueba::comprimir_zlib(registro.substr(0, 150))),
       "do not cut whole"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    // A new simulator for each case, so that the error found at its end belongs to this input.
    Korhost host(c.palabras);
    std::unique_ptr<ACE_SOCK_Stream> s = sesion_abierta(host);
    enviar(*s, c.unidad);
    // The refusal shows as the end of the stream; no answer is expected.
    EXPECT_TRUE(prueba::cerrada(*s));
    std::string contestada;
    // A second client still gets the full answer, so only the first connection was given up.
    std::unique_ptr<ACE_SOCK_Stream> otra = sesion_abierta(host, &contestada);
    EXPECT_EQ(kLargoRespuesta, contestada.size());
    const prueba::ResultadoProceso fin = host.detener();
    EXPECT_THAT(fin.error, HasSubstr(c.error));
  }
}

// Records that do not compress overflow one block: they go back in several,
// each within 9999 bytes, in order, and only the session key opens them.
// 10500 bytes of them pack to just over what one block holds.
TEST(Korhost, WithBRecordsGoBackPackedIntoKind3Blocks) {
  // Used by the second case to open the blocks and by both to search the output for the key.
  const std::string clave = HostPrueba::clave_sesion("240101", "PRUEBA123");
  const struct {
    const char* nombre;
    std::vector<std::string> palabras;
    std::string clave;
  } kCasos[] = {
      {"compressed", {"-b"}, ""},
      {"compressed and enciphered", {"-b", "-c", "S", "-d", "240101", "-k", "PRUEBA123"}, clave},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    Korhost host(c.palabras);
    std::unique_ptr<ACE_SOCK_Stream> s = sesion_abierta(host);
    std::string registros;
    // 15 records of 700 bytes make the 10500. Each gets its own number, so that they are not
    // copies of one another, which would compress to almost nothing.
    for (unsigned i = 0; i < 15; ++i) registros += prueba::registro_aleatorio(700, i);
    enviar(*s, registros);
    std::string abiertos;
    int bloques = 0;
    // How many blocks come is up to the simulator, so blocks are opened until as many bytes have
    // come back as were sent.
    while (abiertos.size() < registros.size()) {
      const std::string u = prueba::leer_unidad(*s);
      ASSERT_FALSE(u.empty()) << "after " << abiertos.size() << " bytes";
      ASSERT_EQ(kBloqueEmpaquetado, u[kLargoCampo]);
      // A block's field states its whole size in four digits, so 9999 is the most it can say.
      EXPECT_LE(u.size(), 9999u);
      std::string carga = u.substr(kCabeceraBloque);
      // The reverse of the sending side: decipher, then inflate. An empty key marks the case
      // without a cipher.
      if (!c.clave.empty()) carga = prueba::aes(c.clave, carga, false);
      abiertos += prueba::descomprimir_zlib(carga);
      ++bloques;
    }
    // The joined contents are compared, wherever the simulator chose to cut between blocks.
    EXPECT_EQ(prueba::hexa(registros), prueba::hexa(abiertos));
    EXPECT_GE(bloques, 2);
    const prueba::ResultadoProceso fin = host.detener();
    // Key material shows as fingerprints at most.
    for (const std::string& secreto : {c.clave.empty() ? std::string("KORSESION") : std::string("PRUEBA123"),
                                       prueba::hexa(clave, true), prueba::hexa(clave, false)}) {
      // Both outputs are searched, since a key could show in a report line as well as in an error.
      EXPECT_THAT(fin.salida + fin.error, Not(HasSubstr(secreto)));
    }
  }
}

TEST(Korhost, GeneratesRecordsAndSendsHeartbeats) {
  Korhost host({"-g", "50", "-h", "1"});
  std::unique_ptr<ACE_SOCK_Stream> s = sesion_abierta(host);
  int latidos = 0;
  int generados = 0;
  // Records and heartbeats run on separate intervals and may arrive in any order, so units are
  // read until there are enough of both kinds.
  while (latidos < 1 || generados < 5) {
    const std::string u = prueba::leer_unidad(*s);
    ASSERT_FALSE(u.empty());
    if (u == prueba::latido_texto()) {
      ++latidos;
      continue;
    }
    ++generados;
    char esperado[32];
    // The counter starts at 1 and goes up by one with each record; heartbeats do not move it.
    std::snprintf(esperado, sizeof esperado, "KOR1 GEN #1 %08d ", generados);
    ASSERT_EQ(100u, u.size());
    // Compares the length field, 99 for a record of 100 bytes, and the 21 characters that start
    // the text. The rest of the record is not checked.
    EXPECT_EQ(prueba::campo(99) + prueba::ebcdic(esperado), u.substr(0, 4 + std::strlen(esperado)));
  }
  host.detener();
}

// With -m, a connection whose agent ends its side stays open, untouched,
// until the simulator stops: a host that never closes first.
TEST(Korhost, WithMAConnectionTheAgentEndsStaysOpenUntilTheSimulatorStops) {
  // The check below takes any readable byte for a failure, so heartbeats are turned off with -h 0.
  Korhost host({"-m", "-h", "0"});
  std::unique_ptr<ACE_SOCK_Stream> s = sesion_abierta(host);
  // Closes only the sending half: the simulator sees the end of the stream, while this side can
  // still notice bytes or a close coming from it.
  ASSERT_EQ(0, s->close_writer());
  ASSERT_TRUE(host.esperar_salida("closed by the peer; kept open"));
  // A zero limit only asks, without waiting. The -1 expected below is the timeout: there is
  // neither data nor an end of stream to read.
  ACE_Time_Value ya = ACE_Time_Value::zero;
  EXPECT_EQ(-1, ACE::handle_read_ready(s->get_handle(), &ya)) << "the simulator closed or wrote";
  host.detener();
  // Stopping the simulator is what ends the connection at last.
  EXPECT_TRUE(prueba::cerrada(*s));
}

TEST(Korhost, FixPortAnswersLogonTestRequestOrdersAndLogout) {
  const struct {
    const char* version;
    // The fields that tell a fill differ by version: FIX.4.2 has 150=2 together with 20=0, FIX.4.4
    // has 150=F and no field 20.
    std::map<int, std::string> tipo_de_ejecucion;
  } kCasos[] = {
      {"FIX.4.2", {{150, "2"}, {20, "0"}}},
      {"FIX.4.4", {{150, "F"}}},
  };
  // One simulator for both versions: each connection must be answered in the version it speaks,
  // with numbers that start again at 1.
  Korhost host;
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.version);
    std::unique_ptr<ACE_SOCK_Stream> s = prueba::conectar(host.puerto_fix());

    enviar(*s, fix(c.version, mas(cabecera("A", 1), {{98, "0"}, {108, "20"}})));
    std::map<int, std::string> m = campos_verificados(leer_fix(*s));
    EXPECT_EQ(c.version, m[8]);
    EXPECT_EQ("A", m[35]);
    // Sender and target are swapped with respect to the client's header.
    EXPECT_EQ("KORHOST", m[49]);
    EXPECT_EQ("CLIENTE", m[56]);
    EXPECT_EQ("1", m[34]);
    // The heartbeat interval is the one the client asked for.
    EXPECT_EQ("20", m[108]);
    EXPECT_EQ("0", m[98]);
    EXPECT_TRUE(std::regex_match(m[52], std::regex("[0-9]{8}-[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}")))
        << m[52];

    // A message whose checksum is wrong is dropped without an answer.
    std::string malo = fix(c.version, mas(cabecera("1", 2), {{112, "MALO"}}));
    // The last byte is the SOH, so the one before it is the last checksum digit. It is changed to
    // a digit that surely differs.
    malo[malo.size() - 2] = malo[malo.size() - 2] == '0' ? '1' : '0';
    // Both go in one write. An answer to the bad message would be read first and carry MALO.
    enviar(*s, malo + fix(c.version, mas(cabecera("1", 3), {{112, "BUENO"}})));
    m = campos_verificados(leer_fix(*s));
    EXPECT_EQ("0", m[35]);
    EXPECT_EQ("BUENO", m[112]);
    // The dropped message used up no outgoing number: 1 was the Logon and this is 2.
    EXPECT_EQ("2", m[34]);

    enviar(*s, fix(c.version, mas(cabecera("D", 4), {{11, "ORDEN-7"},
                                                     {21, "1"},
                                                     {55, "KOR"},
                                                     {54, "2"},
                                                     {60, "20240101-09:30:00.000"},
                                                     {38, "250"},
                                                     {40, "2"},
                                                     {44, "10.5"}})));
    m = campos_verificados(leer_fix(*s));
    EXPECT_EQ("8", m[35]);
    EXPECT_EQ("3", m[34]);
    EXPECT_EQ("ORDEN-7", m[11]);
    // The order and execution identifiers are the simulator's own choice, so they only have to be
    // present.
    EXPECT_FALSE(m[37].empty());
    EXPECT_FALSE(m[17].empty());
    for (const auto& campo : c.tipo_de_ejecucion) EXPECT_EQ(campo.second, m[campo.first]) << campo.first;
    // The order is filled at once and in full: status 2, all 250 done (14), nothing left (151),
    // and the average price (6) is the order's own 10.5.
    EXPECT_EQ("2", m[39]);
    EXPECT_EQ("KOR", m[55]);
    EXPECT_EQ("2", m[54]);
    EXPECT_EQ("250", m[38]);
    EXPECT_EQ("250", m[14]);
    EXPECT_EQ("0", m[151]);
    EXPECT_EQ("10.5", m[6]);

    // A Logout is answered with a Logout, the fourth message of this side, and only then does the
    // simulator close.
    enviar(*s, fix(c.version, cabecera("5", 5)));
    m = campos_verificados(leer_fix(*s));
    EXPECT_EQ("5", m[35]);
    EXPECT_EQ("4", m[34]);
    EXPECT_TRUE(prueba::cerrada(*s));
  }
  host.detener();
}

// Once logged on, a connection on which the simulator sends nothing for
// HeartBtInt seconds gets a Heartbeat, addressed like the answers.
TEST(Korhost, FixPortSendsHeartbeatsAfterHeartBtIntOfSilence) {
  Korhost host;
  std::unique_ptr<ACE_SOCK_Stream> s = prueba::conectar(host.puerto_fix());
  // An interval of 1 second keeps the wait short. The client sends nothing more, so the next
  // message can only come from the simulator's own timer.
  enviar(*s, fix("FIX.4.2", mas(cabecera("A", 1), {{98, "0"}, {108, "1"}})));
  EXPECT_EQ("A", campos_verificados(leer_fix(*s))[35]);
  std::map<int, std::string> m = campos_verificados(leer_fix(*s));
  EXPECT_EQ("0", m[35]);
  EXPECT_EQ("2", m[34]);
  EXPECT_EQ("CLIENTE", m[56]);
  // Field 112 belongs to a Heartbeat that answers a TestRequest, and none was sent. count() is
  // used because [] would add the missing field.
  EXPECT_EQ(0u, m.count(112));
  host.detener();
}

TEST(Korhost, BadCommandLinesPrintWhyAndTheUsage) {
  // Among the less obvious ones: two empty port lists leave nothing to listen on, 241301 has a
  // month 13, SECRETO has 7 characters where 9 are needed, and an address outside loopback is
  // refused.
  const struct {
    std::vector<std::string> palabras;
    const char* por_que;
  } kCasos[] = {
      {{"-x"}, "unknown option -x"},
      {{"-g"}, "-g needs a value"},
      {{"-p", "5700,x"}, "-p: bad value"},
      {{"-f", "70000"}, "-f: bad value"},
      {{"-p", "", "-f", ""}, "no port"},
      {{"-s", "12345"}, "-s: bad value"},
      {{"-d", "241301"}, "-d: bad value"},
      {{"-c", "Y"}, "-c: bad value"},
      {{"-k", "SECRETO"}, "-k: the prefix must be 9"},
      {{"-v", "00"}, "-v: the vector must be 32"},
      {{"-h", "-1"}, "-h: bad value"},
      {{"palabra"}, "unexpected word 'palabra'"},
      {{"-a", "192.0.2.1"}, "outside 127.0.0.0/8"},
  };
  prueba::DirectorioTemporal dir;
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.por_que);
    std::vector<std::string> argumentos = {"korhost"};
    argumentos.insert(argumentos.end(), c.palabras.begin(), c.palabras.end());
    // Run directly and not through Korhost, which waits for the ready line and throws when it does
    // not come.
    const prueba::ResultadoProceso r = prueba::ejecutar(KORHOST_EJECUTABLE, argumentos, dir.ruta(), 30);
    EXPECT_TRUE(r.terminado);
    EXPECT_EQ(1, r.estado);
    EXPECT_THAT(r.error, HasSubstr(c.por_que));
    EXPECT_THAT(r.error, HasSubstr("Usage: korhost"));
    // The prefix is key material, so the message about a bad one must not repeat it.
    EXPECT_THAT(r.error, Not(HasSubstr("SECRETO")));
  }
}

}  // namespace
