// Tests of the settings defaults, the settings listing and the secrets.
#include "control/Parametros.h"

#include <cstring>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/prueba.h"
#include "libnub-1.0/vector_aes.h"

namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The fixture runs a configuration text through the same steps for each test: it writes the text
// to a file in a temporary directory, loads that into a store and lets Parametros write the
// defaults into the same store. Tests then read the result back from the store, from the listing
// or, in SecretosTest below, from the value returned by applying the secrets and from the log.
// Parametros works on the store it was built with, so parametros_ sees what cargar loads later
// through another instance over cfg_.
class ParametrosTest : public ::testing::Test {
 protected:
  // Loads `contenido` into `cfg` as the configuration file and writes the
  // defaults.
  void cargar_en(Configuracion& cfg, const std::string& contenido) {
    prueba::escribir_archivo(dir_ / "KORDLV.cfg", contenido);
    // A fatal assertion returns only from this helper, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to notice a failed load.
    ASSERT_EQ(0, cfg.load("KORDLV.cfg", dir_.ruta().c_str()));
    // The defaults go into the store itself, so they outlast this temporary object.
    Parametros(cfg, "KORDLV").escribir_defectos();
  }
  void cargar(const std::string& contenido) { ASSERT_NO_FATAL_FAILURE(cargar_en(cfg_, contenido)); }
  // A missing key reads as "0" here; passing true as the third argument of get makes it read as ""
  // instead.
  std::string valor(const std::string& clave) { return cfg_.get("KORDLV", clave.c_str()); }

  prueba::DirectorioTemporal dir_;
  Configuracion cfg_;
  // Must stay below cfg_, which its initializer uses.
  Parametros parametros_{cfg_, "KORDLV"};
};

// Neither text has a KORDLV section. The second puts DEBUG=5 under another section, which must not
// count: DEBUG still has to come out as 200.
TEST_F(ParametrosTest, EmptyFileGetsEveryDefault) {
  for (const char* contenido : {"", "[OTRA]\nDEBUG=5\n"}) {
    SCOPED_TRACE(contenido);
    // A new store for each pass, or the defaults written in the first would satisfy the second.
    Configuracion cfg;
    ASSERT_NO_FATAL_FAILURE(cargar_en(cfg, contenido));
    const struct {
      const char* clave;
      // A std::string rather than a pointer, because the std::to_string result used in one row
      // would be gone once the table is built.
      std::string valor;
    } kDefectos[] = {
        {"DEBUG", "200"},
        {"TEST", "1"},
        {"VLOG", "10"},
        {"LOGBUF", "2"},
        {"STARTTIME", "08:00:00"},
        {"ENDTIME", "20:00:00"},
        {"TIMEOUT", "30"},
        {"ECHO_TEST", "0"},
        {"TIME_QUEUE", "30"},
        {"TRECONEXION", "3"},
        {"HOST_QUEUE_BUFFER_HIGH", "40960000"},
        {"HOST_QUEUE_BUFFER_LOW", "40480000"},
        {"TCP_NODELAY", "1"},
        {"TCP_KEEPALIVE", "1"},
        {"TCP_KEEPIDLE", "1"},
        {"TCP_KEEPINTVL", "1"},
        {"TCP_KEEPCNT", "5"},
        {"TCP_SNDBUF", "655350"},
        {"TCP_RCVBUF", "655350"},
        {"MAXT_ESPERA_CONEXION", "10"},
        {"CONEXIONES", "3"},
        {"ROL", "MCAS"},
        {"IPSOURCE_1", "127.0.0.1"},
        {"DEBUG_COMM", "0"},
        {"TMAX", "100"},
        {"MMAX", "50000"},
        {"MAX_CLIENTES_FIX", std::to_string(Parametros::kMaxClientesFix)},
        {"PREFIJO_CLAVE", st_wrk::kPrefijoClaveDefecto},
        {"VECTOR_AES", NUB::kVectorAesDefecto},
        // Per connection, for 1, 2 and 3.
        {"CONEXION_1", "1"},
        {"CONEXION_2", "2"},
        {"CONEXION_3", "3"},
        {"ROLINTERNO_2", "G"},
        {"TYPESOURCE_3", "0"},
        {"ENCODESOURCE_1", "EBCDIC"},
        {"ENCODETARGET_3", "EBCDIC"},
        {"MAX_MSG_SOURCE_2", "10000"},
        {"MAX_MSG_TARGET_1", "10000"},
        {"MAX_MSG_TARGET_2", "1000"},
        {"MAX_MSG_TARGET_3", "10000"},
        {"TIMEOUT_ESC_TARGET_2", "30"},
        {"PORTTARGET_3", "5700"},
        {"IP_KOR_1", Parametros::kHostDefecto},
        {"IP_KOR_2", Parametros::kHostDefecto},
        {"IP_KOR_3", Parametros::kHostDefecto},
    };
    for (const auto& d : kDefectos) EXPECT_EQ(d.valor, cfg.get("KORDLV", d.clave)) << d.clave;
    // Keys without a default stay missing.
    for (const char* clave :
         {"PORTSOURCE_1", "PORTSOURCE_2", "PORTSOURCE_3", "ROL_1", "IPSOURCE_2", "CONEXION_4", "TIME_OUT",
          "HOST_QUEUE_BUFFER_TARGET_1", "CLIENTES_PERMITIDOS"}) {
      // With true a missing key reads "", which tells it apart from a key stored as 0.
      EXPECT_EQ("", cfg.get("KORDLV", clave, true)) << clave;
    }
  }
}

// A key written as 0 is treated like one that is missing, so TCP_NODELAY=0 ends up as 1 and
// CONEXIONES=0 as 3. Other values survive even when they differ from the default: MAX_MSG_TARGET_2
// stays 77, not 1000.
TEST_F(ParametrosTest, ZeroCountsAsMissingAndOtherValuesStay) {
  cargar("[KORDLV]\nTCP_NODELAY=0\nTEST=0\nCONEXIONES=0\nDEBUG=5\nROL=MCNG\nMAX_MSG_TARGET_2=77\n");
  EXPECT_EQ("1", valor("TCP_NODELAY"));
  EXPECT_EQ("1", valor("TEST"));
  EXPECT_EQ("3", valor("CONEXIONES"));
  EXPECT_EQ("5", valor("DEBUG"));
  EXPECT_EQ("MCNG", valor("ROL"));
  EXPECT_EQ("77", valor("MAX_MSG_TARGET_2"));
}

TEST_F(ParametrosTest, HostAddressRules) {
  const std::string d = Parametros::kHostDefecto;
  const struct {
    const char* nombre;
    const char* archivo;
    std::string ip1, ip2, ip3;
  } kCasos[] = {
      {"only the first: all three take it", "IP_KOR_1=10.0.0.1\n", "10.0.0.1", "10.0.0.1", "10.0.0.1"},
      {"first and third", "IP_KOR_1=10.0.0.1\nIP_KOR_3=10.0.0.3\n", "10.0.0.1", "10.0.0.1", "10.0.0.3"},
      {"first and second", "IP_KOR_1=10.0.0.1\nIP_KOR_2=10.0.0.2\n", "10.0.0.1", "10.0.0.2", "10.0.0.2"},
      {"all three", "IP_KOR_1=1.1.1.1\nIP_KOR_2=2.2.2.2\nIP_KOR_3=3.3.3.3\n", "1.1.1.1", "2.2.2.2",
       "3.3.3.3"},
      {"no first: the site default for all, whatever the others say",
       "IP_KOR_2=10.0.0.2\nIP_KOR_3=10.0.0.3\n", d, d, d},
      {"first written as 0", "IP_KOR_1=0\nIP_KOR_2=10.0.0.2\n", d, d, d},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    // A new store for each case, since addresses left from an earlier one would count as set.
    Configuracion cfg;
    ASSERT_NO_FATAL_FAILURE(cargar_en(cfg, std::string("[KORDLV]\n") + c.archivo));
    EXPECT_EQ(c.ip1, cfg.get("KORDLV", "IP_KOR_1"));
    EXPECT_EQ(c.ip2, cfg.get("KORDLV", "IP_KOR_2"));
    EXPECT_EQ(c.ip3, cfg.get("KORDLV", "IP_KOR_3"));
  }
}

// An entry is two spaces, NAME=[value], a space, a newline and one more space. That last space is
// why VERSION, right after the heading, is indented by two and later entries by three, and why the
// listing ends in a space.
TEST_F(ParametrosTest, ListingLayout) {
  cargar("[KORDLV]\nDEBUG=10\nPORTSOURCE_1=5701\n");
  const std::string listado = parametros_.listado("v1");
  EXPECT_THAT(
      listado,
      StartsWith("PARAMETROS [KORDLV] \n  VERSION=[v1] \n   TEST=[1] \n   DEBUG=[10] \n   VLOG=[10] \n"
                 "   LOGBUF=[2] \n   STARTTIME=[08:00:00] \n   ENDTIME=[20:00:00] \n   TIMEOUT=[30] \n"
                 "   HOST_QUEUE_BUFFER_HIGH=[40960000] \n   HOST_QUEUE_BUFFER_LOW=[40480000] \n"
                 "   CONEXIONES=[3] \n   CONEXION_1=[1] \n   CONEXION_MULT_1=[0] \n"
                 "   COMTYPESOURCE_1=[0] \n   IPSOURCE_1=[127.0.0.1] \n   PORTSOURCE_1=[5701] \n"
                 "   ROL=[MCAS] \n   ROLINTERNO_1=[G] \n"));
  EXPECT_THAT(listado, HasSubstr("   COMTYPETARGET_2=[0] \n   IP_KOR_2=[" +
                                 std::string(Parametros::kHostDefecto) + "] \n   PORTTARGET_2=[5700] \n"));
  EXPECT_THAT(listado, HasSubstr("   MAX_MSG_TARGET_2=[1000] \n"));
  // HOST_QUEUE_BUFFER_TARGET_3 has no default and shows as 0. TIME_OUT, a different key from
  // TIMEOUT, follows the last connection's block.
  EXPECT_THAT(listado,
              HasSubstr("   TIME_QUEUE_TARGET_3=[10] \n   HOST_QUEUE_BUFFER_TARGET_3=[0] \n"
                        "   TIMEOUT_LEC_TARGET_3=[30] \n   TIMEOUT_ESC_TARGET_3=[30] \n   TIME_OUT=[0] \n"));
  EXPECT_THAT(listado, EndsWith("   ENCRYPTBLK=[0] \n   TCP_KEEPALIVE=[1] \n   TCP_NODELAY=[1] \n"
                                "   TCP_KEEPIDLE=[1] \n   TCP_KEEPINTVL=[1] \n   TCP_KEEPCNT=[5] \n"
                                "   MAX_CLIENTES_FIX=[100] \n   CLIENTES_PERMITIDOS=[0] \n   STATUS_PORT=[0] \n"
                                "   STATUS_ADDRESS=[127.0.0.1] \n "));
  EXPECT_THAT(listado, Not(HasSubstr("CONEXION_4")));
  // Both secrets are in the store by now, because the defaults were written, so their names and
  // values are absent only if the listing leaves them out.
  EXPECT_THAT(listado, Not(HasSubstr("PREFIJO_CLAVE")));
  EXPECT_THAT(listado, Not(HasSubstr("VECTOR_AES")));
  EXPECT_THAT(listado, Not(HasSubstr(NUB::kVectorAesDefecto)));
  EXPECT_THAT(listado, Not(HasSubstr(st_wrk::kPrefijoClaveDefecto)));
}

// The listing shows what the agent runs with: the log's own values where
// the caller gives them, and the window as it is read.
TEST_F(ParametrosTest, ListingShowsTheValuesInForce) {
  // 25:00:00 is not a time of day, so the listing must show the default end, 20:00:00, instead of
  // the text in the file.
  cargar("[KORDLV]\nSTARTTIME=8:00\nENDTIME=25:00:00\n");
  // A value fixed this way is listed as given, even "0", and does not go back into the store.
  parametros_.fijar_en_vigor("DEBUG", "0");
  parametros_.fijar_en_vigor("LOGBUF", "2");
  const std::string listado = parametros_.listado("v");
  EXPECT_THAT(listado, HasSubstr("   DEBUG=[0] \n"));
  EXPECT_THAT(listado, HasSubstr("   LOGBUF=[2] \n"));
  EXPECT_THAT(listado, HasSubstr("   STARTTIME=[08:00:00] \n   ENDTIME=[20:00:00] \n"));
  EXPECT_EQ("200", valor("DEBUG"));  // the store keeps what the defaults wrote
}

// Defaults per connection exist for 1 to 3 only, so the fourth block shows 0 for its own keys.
// IPSOURCE_1 and ROL keep their names and values in each block, as they do not vary with the
// connection.
TEST_F(ParametrosTest, FourthConnectionIsListedWithZeros) {
  cargar("[KORDLV]\nCONEXIONES=4\n");
  const std::string listado = parametros_.listado("v");
  EXPECT_THAT(listado, HasSubstr("   CONEXION_4=[0] \n   CONEXION_MULT_4=[0] \n   COMTYPESOURCE_4=[0] \n"
                                 "   IPSOURCE_1=[127.0.0.1] \n   PORTSOURCE_4=[0] \n   ROL=[MCAS] \n"
                                 "   ROLINTERNO_4=[0] \n"));
  EXPECT_THAT(listado, HasSubstr("   IP_KOR_4=[0] \n   PORTTARGET_4=[0] \n"));
  EXPECT_THAT(listado, HasSubstr("   TIMEOUT_ESC_TARGET_4=[0] \n   TIME_OUT=[0] \n"));
}

// However many connections, the listing stays within its area and ends on a
// whole entry; an entry that does not fit is left out with all after it.
TEST_F(ParametrosTest, ListingNeverOverflowsItsArea) {
  // The count still fits a 32-bit int, so it is the area that has to stop the listing, not the
  // number.
  cargar("[KORDLV]\nCONEXIONES=2000000000\n");
  const size_t area = st_wrk::kParametros;
  const std::string largo = parametros_.listado("v");
  EXPECT_LT(largo.size(), area);
  // A listing that stopped long before the area was full would fail here.
  EXPECT_GT(largo.size(), area - 100);
  EXPECT_THAT(largo, EndsWith("] \n "));

  // The heading is 21 characters long: it fits in 200, where an entry holding 250 characters
  // cannot, but not in 20.
  const std::string version(250, 'v');
  EXPECT_EQ("PARAMETROS [KORDLV] \n", parametros_.listado(version, 200));  // the version entry does not fit
  EXPECT_EQ("", parametros_.listado("v", 20));                             // not even the heading does
}

// The length is counted in bytes and spaces are allowed. The row with \xc3\xb1 has nine bytes, 5 +
// 2 + 2, so it is refused for its bytes outside ASCII and not for its length.
TEST(PrefijoClave, NineUnaccentedPrintableCharacters) {
  const struct {
    const char* prefijo;
    bool valido;
  } kCasos[] = {
      {"KORSESION", true},   {"A B C D E", true},   {"~!@#$%^&*", true},        {"OCHOCHAR", false},
      {"DIEZCHARSX", false}, {"NUEVE\tTBX", false}, {"NUEVE\xc3\xb1TB", false}, {"", false},
  };
  for (const auto& c : kCasos) EXPECT_EQ(c.valido, Parametros::prefijo_valido(c.prefijo)) << c.prefijo;
}

// Adds a real log, kept under the temporary directory, so that tests can check what applying the
// secrets writes to it.
class SecretosTest : public ParametrosTest {
 protected:
  // raiz_ is set before the body runs, so KORROOTDIR already points to the temporary directory
  // when the log is created.
  SecretosTest() : raiz_("KORROOTDIR", dir_.ruta()) {
    prueba::CapturaStderr silencio;
    log_.reset(NUB::crear_log("SECRETOS", "log", "KORROOTDIR", 10, 2));
    log_->set_nivel(400);
  }
  // The installed vector belongs to the process, not to the fixture, so the default is put back
  // for the tests that follow.
  ~SecretosTest() override { NUB::fijar_vector_aes(NUB::kVectorAesDefecto); }

  std::string texto_log() {
    // The log is closed before its file is read, so call this only after the last step that logs.
    log_->cierralog();
    return prueba::leer_archivo(dir_ / "log/SECRETOS.log");
  }

  // Declared before log_, so the log is destroyed while the variable is still set.
  prueba::VariableEntorno raiz_;
  std::unique_ptr<NUB::nubLog> log_;
};

TEST_F(SecretosTest, WellFormedSecretsAreInstalledQuietly) {
  cargar("[KORDLV]\nPREFIJO_CLAVE=Zq7#Wk2pX\nVECTOR_AES=00112233445566778899aabbccddeeff\n");
  EXPECT_EQ("Zq7#Wk2pX", parametros_.aplicar_secretos(log_.get()));
  unsigned char vector[16];
  // Reads back the vector in force, which shows that it was installed and not just accepted.
  NUB::vector_aes(vector);
  const unsigned char esperado[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                      0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ(0, std::memcmp(esperado, vector, sizeof vector));
  const std::string log = texto_log();
  EXPECT_THAT(log, Not(HasSubstr("ERROR")));
  EXPECT_THAT(log, Not(HasSubstr("AVISO")));
}

// Here one secret is written as 0 and the other is left out. Both count as missing, which gives a
// notice and not an error.
TEST_F(SecretosTest, MissingSecretsTakeTheDefaults) {
  cargar("[KORDLV]\nPREFIJO_CLAVE=0\n");
  EXPECT_EQ(st_wrk::kPrefijoClaveDefecto, parametros_.aplicar_secretos(log_.get()));
  EXPECT_EQ(NUB::kVectorAesDefecto, valor("VECTOR_AES"));
  // The built-in values are named (never shown) at every start.
  const std::string log = texto_log();
  EXPECT_THAT(log, Not(HasSubstr("ERROR")));
  EXPECT_THAT(log, HasSubstr("==>AVISO: PREFIJO_CLAVE tiene el valor incorporado; use el acordado con el host\n"));
  EXPECT_THAT(log, HasSubstr("==>AVISO: VECTOR_AES tiene el valor incorporado; use el acordado con el host\n"));
  EXPECT_THAT(log, Not(HasSubstr(st_wrk::kPrefijoClaveDefecto)));
}

TEST_F(SecretosTest, MalformedSecretsAreNamedNotShownAndReplaced) {
  const struct {
    const char* prefijo;
    const char* vector;
  } kCasos[] = {
      {"OCHOCHAR", "0011223344556677889AABBCCDDEEFF"},        // 8 characters; 31 digits
      {"DIEZCHARSX", "0011223344556677889AABBCCDDEEFF00"},    // 10 characters; 34 digits
      {"\"NUEVE\tTBX\"", "0011223344556677889AABBCCDDEEFG"},  // a control character; not hexadecimal
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.prefijo);
    Configuracion cfg;
    ASSERT_NO_FATAL_FAILURE(cargar_en(
        cfg, std::string("[KORDLV]\nPREFIJO_CLAVE=") + c.prefijo + "\nVECTOR_AES=" + c.vector + "\n"));
    // The default is returned and also written over the malformed value in the store, as the next
    // two checks show.
    EXPECT_EQ(st_wrk::kPrefijoClaveDefecto, Parametros(cfg, "KORDLV").aplicar_secretos(log_.get()));
    EXPECT_EQ(st_wrk::kPrefijoClaveDefecto, cfg.get("KORDLV", "PREFIJO_CLAVE"));
    EXPECT_EQ(NUB::kVectorAesDefecto, cfg.get("KORDLV", "VECTOR_AES"));
  }
  const std::string log = texto_log();
  for (const auto& c : kCasos) {
    EXPECT_THAT(log, Not(HasSubstr(c.vector)));
  }
  // Only the start of the longer values is searched for, so a value logged in part is found too.
  EXPECT_THAT(log, Not(HasSubstr("OCHOCHAR")));
  EXPECT_THAT(log, Not(HasSubstr("DIEZCHARS")));
  EXPECT_THAT(log, Not(HasSubstr("NUEVE")));
  const auto lineas = prueba::lineas(log);
  int prefijos = 0;
  int vectores = 0;
  for (const std::string& linea : lineas) {
    // The three cases share one log, and each must add one error line per secret, hence 3 and 3
    // below.
    if (linea.find("==>ERROR: PREFIJO_CLAVE mal formado, se usa el valor por defecto") != std::string::npos)
      ++prefijos;
    if (linea.find("==>ERROR: VECTOR_AES mal formado, se usa el valor por defecto") != std::string::npos)
      ++vectores;
  }
  EXPECT_EQ(3, prefijos);
  EXPECT_EQ(3, vectores);
  unsigned char vector[16];
  unsigned char defecto[16];
  // The vector in force has to be read before the default is installed again, or the default would
  // be compared with itself.
  NUB::vector_aes(vector);
  NUB::fijar_vector_aes(NUB::kVectorAesDefecto);
  NUB::vector_aes(defecto);
  EXPECT_EQ(0, std::memcmp(defecto, vector, sizeof vector));
}

}  // namespace
