// Tests of the cipher registry and front end, the pool, the identity and
// "DES-3" ciphers, and of keeping key bytes out of logs and standard error.
#include "libnub-1.0/Cifra.h"

#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include "common/prueba.h"
#include "libnub-1.0/Cifrado_Pool.h"
#include "libnub-1.0/Cifrado_aes.h"
#include "libnub-1.0/Cifrado_des.h"
#include "libnub-1.0/Cifrado_i.h"
#include "libnub-1.0/Cifrado_nulo.h"
#include "libnub-1.0/Compresion_Pool.h"
#include "libnub-1.0/codec_prueba.h"
#include "libnub-1.0/huella.h"
#include "libnub-1.0/vector_aes.h"

namespace {

using codec_prueba::cifrar;
using codec_prueba::descifrar;
using codec_prueba::hexa;
using codec_prueba::Resultado;
using codec_prueba::texto;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Googletest builds a new fixture for each test, so every test starts with a pool of its own: a
// key set or a log attached in one test cannot reach the next.
class CifraTest : public ::testing::Test {
 protected:
  NUB::Cifrado_Pool pool_;
};

TEST_F(CifraTest, PoolRegistersEveryCipherOnce) {
  const struct {
    char codigo;
    const char* descripcion;
  } kMetodos[] = {{'0', "Cifrado NULA"}, {'1', "DES-3"}, {'2', "RSA"}, {'3', "AES-Rijndael"}};
  for (const auto& m : kMetodos) {
    NUB::Cifrado_i* metodo = pool_.obtener(m.codigo);
    ASSERT_NE(metodo, nullptr) << m.codigo;
    EXPECT_EQ(metodo->codigo, m.codigo);
    EXPECT_STREQ(metodo->descripcion, m.descripcion);
  }
  // The expected texts show that 0 reads as "OK" and a failure code such as -5 as "ERROR"; method
  // '2' is left out of this check.
  for (char codigo : {'0', '1', '3'}) {
    EXPECT_STREQ(pool_.obtener(codigo)->texto_error(0), "OK");
    EXPECT_STREQ(pool_.obtener(codigo)->texto_error(-5), "ERROR");
  }
  EXPECT_EQ(pool_.obtener('4'), nullptr);

  // A bare registry is filled by hand here. Two objects with the same code '3' compete for one
  // place: the first gets 0, the second gets -1 and does not displace it, and the lookup returns
  // the very address registered, not a copy.
  NUB::Cifra registro;
  NUB::Cifrado_aes primero;
  NUB::Cifrado_aes segundo;
  EXPECT_EQ(registro.registrar(&primero), 0);
  EXPECT_EQ(registro.registrar(&segundo), -1);
  EXPECT_EQ(registro.obtener('3'), &primero);
}

TEST_F(CifraTest, RequiereClaveOnlyForAnEmptySlotOfTheMethod) {
  // `vacio` is what requiere_clave must answer before any key is set. Method '0' needs no key at
  // all, '1' and '3' need one in slot 0 only, and '2' needs one in both slots 0 and 1.
  const struct {
    char codigo;
    int slot;
    bool vacio;
  } kCasos[] = {{'0', 0, false}, {'0', 1, false}, {'1', 0, true}, {'1', 1, false},
                {'2', 0, true},  {'2', 1, true},  {'3', 0, true}, {'3', 1, false}};
  // The rows share one pool, so their order matters: a slot that took a key is emptied again at
  // the end of its row, and the next row of the same method starts from a clean state.
  for (const auto& c : kCasos) {
    SCOPED_TRACE(std::string(1, c.codigo) + " slot " + std::to_string(c.slot));
    NUB::Cifrado_i* metodo = pool_.obtener(c.codigo);
    EXPECT_EQ(metodo->requiere_clave(c.slot), c.vacio);
    // The same call is made on slots the method does not use. There it must leave no trace: the
    // key stays null and its length 0, as the else branch checks.
    metodo->set_clave("clave", 5, c.slot);
    EXPECT_FALSE(metodo->requiere_clave(c.slot));
    if (c.vacio) {
      EXPECT_EQ(texto(metodo->get_clave(c.slot), metodo->get_largo(c.slot)), "clave");
      metodo->set_clave("", 0, c.slot);
      EXPECT_TRUE(metodo->requiere_clave(c.slot)) << "a zero-length key empties the slot";
    } else {
      EXPECT_EQ(metodo->get_clave(c.slot), nullptr);
      EXPECT_EQ(metodo->get_largo(c.slot), 0);
    }
  }
}

TEST_F(CifraTest, FrontEndFailuresAndUnregisteredCodes) {
  // The capture starts before the first failing call, so the final comparison with an empty text
  // covers every failure in the test.
  prueba::CapturaStderr captura;
  int largo = 4;
  EXPECT_EQ(pool_.cifrar("dato", &largo, '9'), nullptr);
  // With an unregistered code the length is left as the caller set it. A registered method that
  // fails sets it to 0 instead, as the loop below shows.
  EXPECT_EQ(largo, 4);
  EXPECT_EQ(pool_.descifrar("dato", &largo, '9'), nullptr);
  EXPECT_EQ(largo, 4);

  // The pieces form of DES-3 and RSA always fails, quietly.
  pool_.obtener('1')->set_clave("frase", 5, 0);
  const char* piezas[] = {"da", "to"};
  const int largos[] = {2, 2};
  for (char codigo : {'1', '2'}) {
    // The length is set again in each round because the failed call before it left 0; without this
    // the second round could not tell a reset from an untouched value.
    largo = 4;
    EXPECT_EQ(pool_.cifrar(piezas, largos, 2, &largo, codigo), nullptr) << codigo;
    EXPECT_EQ(largo, 0);
  }
  EXPECT_EQ(captura.texto(), "");
}

TEST_F(CifraTest, NullCipherIsTheIdentity) {
  // `largo` carries the input length in and the output length out, so one variable serves a chain
  // of calls.
  int largo = 5;
  Resultado r(pool_.cifrar("datos", &largo, '0'));
  EXPECT_EQ(texto(r, largo), "datos");
  // An empty piece in the middle adds nothing and does not end the list: 2 + 0 + 3 gives the 5
  // bytes of "datos".
  const char* piezas[] = {"da", "", "tos"};
  const int largos[] = {2, 0, 3};
  Resultado p(pool_.cifrar(piezas, largos, 3, &largo, '0'));
  EXPECT_EQ(texto(p, largo), "datos");

  NUB::Cifrado_nulo nulo;
  char entrada[] = "sitio";
  char* salida = entrada;
  // Input and output are the same array here; the output pointer must still point at it
  // afterwards, with no new buffer put in its place.
  ASSERT_EQ(nulo.descifrar(&salida, &largo, entrada, 5, true), 0);
  EXPECT_EQ(salida, entrada);
  EXPECT_EQ(largo, 5);
}

TEST_F(CifraTest, FrontEndTracesAtLevel55) {
  codec_prueba::LogTemporal log(99);
  pool_.set_log(log.get());
  pool_.obtener('3')->set_clave("0123456789ABCDEF", 16, 0);
  int largo = 3;
  // Three bytes go in and 16 come out, one whole AES block, which is the len_out the trace must
  // show. That 16 stays in `largo` and is the input length of the deciphering below.
  Resultado cifrado(pool_.cifrar("abc", &largo, '3'));
  Resultado claro(pool_.descifrar(cifrado.get(), &largo, '3'));
  EXPECT_EQ(texto(claro, largo), "abc");
  // Detaching comes before the log is read because it writes the "LOGGING OFF" line checked last.
  // It also keeps the fixture's pool, which outlives this local log, from holding a pointer to it.
  pool_.set_log(nullptr);
  const std::string contenido = log.contenido();
  EXPECT_THAT(contenido, HasSubstr("==>LOGGING ON...\n"));
  EXPECT_THAT(contenido, HasSubstr("==>Cifra::cifrar=>codigo=3 len_in=3\n"));
  EXPECT_THAT(contenido, HasSubstr("==>Cifra::cifrar=>FIN, len_out=16\n"));
  EXPECT_THAT(contenido, HasSubstr("==>Cifra::descifrar=>codigo=3\n"));
  EXPECT_THAT(contenido, HasSubstr("==>Cifra::descifrar=>FIN\n"));
  EXPECT_THAT(contenido, HasSubstr("==>LOGGING OFF...\n"));
}

TEST(CifradoDesTest, RightPassPhraseDeciphersAnyOtherFailsWithMinus5) {
  const std::string datos = codec_prueba::registros_ebcdic(700);
  const std::string kLinea =
      "[0-9]{2}/[0-9]{2}/[0-9]{4}-[0-9]{2}:[0-9]{2}:[0-9]{2}:Crypt_des::desencriptar ==>.+";
  // The phrases are one of a single character and one of several words, so both a very short and a
  // long phrase must work.
  for (const std::string& frase : {std::string("k"), std::string("una frase de paso bastante larga")}) {
    SCOPED_TRACE(frase);
    NUB::Cifrado_des des;
    des.set_clave(frase.data(), static_cast<int>(frase.size()), 0);
    std::string cifrado;
    ASSERT_EQ(cifrar(des, datos, &cifrado), 0);
    EXPECT_GT(cifrado.size(), datos.size());
    std::string claro;
    ASSERT_EQ(descifrar(des, cifrado, &claro), 0);
    EXPECT_EQ(claro, datos);

    std::string danado = cifrado;
    // One flipped bit in the middle is enough damage: the length stays right and only the content
    // is wrong.
    danado[danado.size() / 2] ^= 0x01;
    const std::string otra = frase + "x";
    // Three ways to fail with the same result: a wrong phrase on good data, the right phrase on
    // damaged data, and the right phrase on data cut to 20 bytes.
    for (const auto& [clave, entrada] :
         {std::pair{otra, cifrado}, std::pair{frase, danado}, std::pair{frase, cifrado.substr(0, 20)}}) {
      NUB::Cifrado_des otro;
      otro.set_clave(clave.data(), static_cast<int>(clave.size()), 0);
      // A new capture for each case keeps the message of one failure out of the next one's match.
      prueba::CapturaStderr captura;
      EXPECT_EQ(descifrar(otro, entrada, &claro), -5);
      const std::string error = captura.texto();
      // This must stop the test on an empty text, since the next line subtracts 1 from an unsigned
      // size.
      ASSERT_FALSE(error.empty());
      EXPECT_THAT(error.substr(0, error.size() - 1), MatchesRegex(kLinea));
    }
  }
}

TEST(CifradoDesTest, NoKeyCallerBufferAndGeneratedPassPhrase) {
  NUB::Cifrado_des des;
  std::string salida;
  // Without a key both directions fail with -3, before a phrase has been given or generated.
  EXPECT_EQ(cifrar(des, "dato", &salida), -3);
  EXPECT_EQ(descifrar(des, "dato", &salida), -3);

  des.generar_clave(nullptr, 0);
  ASSERT_FALSE(des.requiere_clave(0));
  // The pass phrase is the DER private key of a fresh RSA pair.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(des.get_clave(0));
  // d2i moves the pointer it is given past what it parsed, so it works on the copy `p` and the
  // cipher's own key pointer stays put. It returns null when the bytes are not such a structure.
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, des.get_largo(0));
  EXPECT_NE(info, nullptr);
  PKCS8_PRIV_KEY_INFO_free(info);
  EXPECT_GT(des.get_largo(0), 500);

  std::string cifrado;
  ASSERT_EQ(cifrar(des, "dato", &cifrado), 0);
  // The area really has room for the whole result but is declared one byte shorter. A write past
  // the declared size would therefore show as a lost '#' instead of corrupting memory; the call
  // must return -2 and write nothing at all.
  std::vector<char> area(cifrado.size(), '#');
  char* s = area.data();
  int largo = static_cast<int>(cifrado.size()) - 1;
  EXPECT_EQ(des.cifrar(&s, &largo, "dato", 4, false), -2);
  EXPECT_EQ(std::string(area.begin(), area.end()), std::string(cifrado.size(), '#'));
  // Exactly 4 bytes are enough to decipher "dato": the caller's buffer needs room for the plain
  // text only, not for the longer enciphered input.
  std::vector<char> claro(4);
  s = claro.data();
  largo = 4;
  ASSERT_EQ(des.descifrar(&s, &largo, cifrado.data(), static_cast<int>(cifrado.size()), false), 0);
  EXPECT_EQ(texto(s, largo), "dato");
}

// Eight digest bytes make 16 hexadecimal digits. The digest is computed with OpenSSL directly,
// apart from the code under test.
std::string sha256_16(const std::string& bytes) {
  unsigned char resumen[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), resumen);
  return hexa(std::string(reinterpret_cast<const char*>(resumen), 8), false);
}

TEST(HuellaTest, LengthAndTheFirstEightBytesOfSha256) {
  const std::string clave = "0123456789ABCDEF0123456789ABCDEF";
  EXPECT_EQ(NUB::huella_clave(clave.data(), clave.size()), "len=32 sha256=" + sha256_16(clave));
  // A null pointer with length 0 is accepted and gives the digest of no bytes.
  EXPECT_EQ(NUB::huella_clave(nullptr, 0), "len=0 sha256=" + sha256_16(""));
}

// Every codec operation with keys runs with the log wide open and standard
// error captured; neither may show key bytes (raw or as hexadecimal), and a
// key dump is its fingerprint line.
TEST(ClavesFueraDelLogTest, NoKeyBytesInLogOrStandardError) {
  // A vector of binary bytes: the default one is ASCII text that a path in
  // the log could contain by chance.
  struct VectorDePrueba {
    // The vector is set through a free function and not on a cipher object, so it would outlast
    // this test. The destructor puts the default back even when an ASSERT leaves the test early.
    VectorDePrueba() { NUB::fijar_vector_aes("9C1E73A05BD2448F6E0137C9A2F45B18"); }
    ~VectorDePrueba() { NUB::fijar_vector_aes(NUB::kVectorAesDefecto); }
  } vector_de_prueba;
  // The log is declared before the pools, so it is destroyed after them, also when an ASSERT
  // returns before they are detached.
  codec_prueba::LogTemporal log(1000);
  NUB::Cifrado_Pool pool;
  NUB::Compresion_Pool compresion;
  pool.set_log(log.get());
  compresion.set_log(log.get());
  prueba::CapturaStderr captura;

  NUB::Cifrado_i* aes = pool.obtener('3');
  NUB::Cifrado_i* rsa = pool.obtener('2');
  NUB::Cifrado_i* des = pool.obtener('1');
  aes->generar_clave(nullptr, 0);
  rsa->generar_clave(nullptr, 0);
  des->set_clave("frase secreta de paso", 21, 0);
  const std::string datos = codec_prueba::registros_ebcdic(3000);
  for (char codigo : {'1', '2', '3'}) {
    int largo = static_cast<int>(datos.size());
    Resultado comprimido(compresion.comprimir(datos.data(), &largo, '1'));
    Resultado cifrado(pool.cifrar(comprimido.get(), &largo, codigo));
    ASSERT_NE(cifrado, nullptr) << codigo;
    // Deciphering overwrites `largo` with the plain length, so the enciphered length is kept for
    // the truncated attempt below.
    const int largo_cifrado = largo;
    Resultado claro(pool.descifrar(cifrado.get(), &largo, codigo));
    ASSERT_NE(claro, nullptr) << codigo;
    largo = largo_cifrado - 1;  // truncated: library errors reach standard error too
    EXPECT_EQ(pool.descifrar(cifrado.get(), &largo, codigo), nullptr) << codigo;
  }
  NUB::volcar_clave(log.get(), 400, aes->get_clave(0), static_cast<size_t>(aes->get_largo(0)));
  const std::string error = captura.texto();
  const std::string contenido = log.contenido();

  unsigned char vector[16];
  // This reads back the vector in force, the one set at the top of the test, so the search looks
  // for the bytes the ciphers used.
  NUB::vector_aes(vector);
  const struct {
    const char* nombre;
    std::string bytes;
  } kSecretos[] = {
      {"AES key", std::string(aes->get_clave(0), static_cast<size_t>(aes->get_largo(0)))},
      {"RSA private key", std::string(rsa->get_clave(0), static_cast<size_t>(rsa->get_largo(0)))},
      {"pass phrase", "frase secreta de paso"},
      {"AES vector", std::string(reinterpret_cast<const char*>(vector), sizeof vector)},
  };
  for (const auto& s : kSecretos) {
    SCOPED_TRACE(s.nombre);
    // Any 8-byte window of the secret would be a leak; the RSA key's first
    // bytes are its DER header and the same for every key, so start past it.
    const size_t desde = s.bytes.size() > 64 ? 40 : 0;
    // One window per secret is searched for: bytes 0 to 7 of the 21-character phrase, for example,
    // and bytes 40 to 47 of a secret longer than 64 bytes.
    const std::string muestra = s.bytes.substr(desde, 8);
    for (const std::string& donde : {error, contenido}) codec_prueba::sin_muestra(donde, muestra);
  }
  // The fingerprint must be present, which also proves that the dump reached the log and that the
  // searches above did not pass on an empty one.
  EXPECT_THAT(contenido, HasSubstr("==>clave len=32 sha256=" + sha256_16(kSecretos[0].bytes) + "\n"));
  pool.set_log(nullptr);
  compresion.set_log(nullptr);
}

// Each task owns its pools; two threads packing and unpacking blocks with
// their own pools and keys never see each other's state.
TEST(PoolsEnHilosTest, PoolsInTwoThreadsDoNotInterfere) {
  // Each thread gets its own flag to write, and the main thread reads the flags only after both
  // joins, so they need no lock.
  auto tarea = [](char letra, bool* bien) {
    NUB::Compresion_Pool compresion;
    NUB::Cifrado_Pool cifrado;
    const std::string clave(32, letra);
    cifrado.obtener('3')->set_clave(clave.data(), 32, 0);
    // The letter makes both the key and the seed of the data, so a block or key that crossed
    // between the threads would not give back the expected records.
    const std::string datos = codec_prueba::registros_ebcdic(4000, static_cast<unsigned>(letra));
    *bien = true;
    // Thirty rounds give the two threads time to overlap; the first mismatch ends the loop and
    // leaves the flag false.
    for (int i = 0; i < 30 && *bien; ++i) {
      int largo = static_cast<int>(datos.size());
      // The steps undo each other in reverse order: compress, encipher, decipher, decompress. Each
      // takes the length the one before it left in `largo`.
      Resultado z(compresion.comprimir(datos.data(), &largo, '1'));
      Resultado c(cifrado.cifrar(z.get(), &largo, '3'));
      Resultado d(cifrado.descifrar(c.get(), &largo, '3'));
      Resultado claro(compresion.descomprimir(d.get(), &largo, '1'));
      *bien = texto(claro, largo) == datos;
    }
  };
  bool bien_a = false;
  bool bien_b = false;
  std::thread a(tarea, 'a', &bien_a);
  std::thread b(tarea, 'b', &bien_b);
  a.join();
  b.join();
  EXPECT_TRUE(bien_a);
  EXPECT_TRUE(bien_b);
}

}  // namespace
