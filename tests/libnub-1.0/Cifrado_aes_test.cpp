// Tests of the AES cipher (code '3'), checked against OpenSSL's AES-CBC
// with PKCS #7 padding under the same key and initialisation vector.
#include "libnub-1.0/Cifrado_aes.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/prueba.h"
#include "common/regex_prueba.h"
#include "libnub-1.0/Cifrado_Pool.h"
#include "libnub-1.0/codec_prueba.h"
#include "libnub-1.0/vector_aes.h"

namespace {

using codec_prueba::Resultado;
using codec_prueba::texto;

// Holds one cipher per test. The two helpers send strings through that cipher and return its
// result code, so a test can set a key on aes_ and then compare output with OpenSSL's.
class CifradoAesTest : public ::testing::Test {
 protected:
  // The vector is a setting of the whole process, so a changed one would outlive its test. The
  // destructor puts the default back even when an ASSERT has ended the test early.
  ~CifradoAesTest() override { NUB::fijar_vector_aes(NUB::kVectorAesDefecto); }

  int cifrar(const std::string& datos, std::string* salida) {
    return codec_prueba::cifrar(aes_, datos, salida);
  }
  int descifrar(const std::string& datos, std::string* salida) {
    return codec_prueba::descifrar(aes_, datos, salida);
  }

  NUB::Cifrado_aes aes_;
};

TEST_F(CifradoAesTest, InterworksWithOpenSsl) {
  const std::string registros = codec_prueba::registros_ebcdic(48 * 1024);
  // PKCS #7 adds between 1 and 16 bytes, so a whole number of blocks still grows by one: 16 bytes
  // become 32, 17 also become 32, and an empty input becomes 16.
  const struct {
    const char* nombre;
    std::string datos;
    size_t largo_cifrado;
  } kCasos[] = {
      {"empty", "", 16},
      {"one byte", "x", 16},
      {"one block", std::string(16, 'b'), 32},
      {"17 bytes", std::string(17, 'c'), 32},
      {"records", registros, (registros.size() / 16 + 1) * 16},
  };
  // The three lengths, 16, 24 and 32 bytes, select AES-128, AES-192 and AES-256. The same object
  // serves them all, so each set_clave must fully replace the previous key.
  for (const std::string& clave : {std::string("0123456789ABCDEF"), std::string("0123456789ABCDEF01234567"),
                                   std::string("0123456789ABCDEF0123456789ABCDEF")}) {
    aes_.set_clave(clave.data(), static_cast<int>(clave.size()), 0);
    for (const auto& c : kCasos) {
      SCOPED_TRACE(std::string(c.nombre) + " key " + std::to_string(clave.size()));
      std::string nuestro;
      ASSERT_EQ(cifrar(c.datos, &nuestro), 0);
      EXPECT_EQ(nuestro.size(), c.largo_cifrado);
      std::string referencia;
      ASSERT_TRUE(codec_prueba::aes_sistema(true, clave, c.datos, &referencia));
      EXPECT_EQ(nuestro, referencia) << "same key and vector, same blocks";
      std::string claro;
      // The check crosses over in both directions: OpenSSL deciphers our blocks here, then our
      // method deciphers OpenSSL's.
      EXPECT_TRUE(codec_prueba::aes_sistema(false, clave, nuestro, &claro));
      EXPECT_EQ(claro, c.datos);
      ASSERT_EQ(descifrar(referencia, &claro), 0);
      EXPECT_EQ(claro, c.datos);
    }
  }
}

// The vector is read from the process setting at every call.
TEST_F(CifradoAesTest, VectorComesFromTheProcessSetting) {
  const std::string clave(32, 'K');
  aes_.set_clave(clave.data(), 32, 0);
  std::string con_defecto;
  // Made before the setting changes, with the same object and key as the later call, so a
  // difference between the two results can come only from the vector.
  ASSERT_EQ(cifrar("mensaje", &con_defecto), 0);

  ASSERT_TRUE(NUB::fijar_vector_aes("000102030405060708090A0B0C0D0E0F"));
  // The same 16 bytes as the 32 hexadecimal digits above, for example 0A is 10.
  const unsigned char otro[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  std::string nuestro;
  ASSERT_EQ(cifrar("mensaje", &nuestro), 0);
  EXPECT_NE(nuestro, con_defecto);
  std::string referencia;
  ASSERT_TRUE(codec_prueba::aes_sistema(true, clave, "mensaje", &referencia, otro));
  EXPECT_EQ(nuestro, referencia);
  std::string claro;
  ASSERT_EQ(descifrar(nuestro, &claro), 0);
  EXPECT_EQ(claro, "mensaje");
}

TEST_F(CifradoAesTest, FrontEndWithoutKeyReportsMinus3) {
  NUB::Cifrado_Pool pool;
  prueba::CapturaStderr captura;
  // The length goes in as the size of the input and comes back as the size of the result. Starting
  // from a value other than 0 shows that a failure resets it.
  int largo = 5;
  EXPECT_EQ(pool.cifrar("datos", &largo, '3'), nullptr);
  EXPECT_EQ(largo, 0);
  // The input is one whole AES block, so its length gives no reason to refuse it before the
  // missing key does.
  largo = 16;
  EXPECT_EQ(pool.descifrar("0123456789abcdef", &largo, '3'), nullptr);
  EXPECT_EQ(largo, 0);
  EXPECT_EQ(captura.texto(), "Cifra::cifra()=>-3\nCifra::descifra()=>-3\n");
}

TEST_F(CifradoAesTest, WrongKeyTruncatedInputOrBadKeyLengthGiveMinus5) {
  const std::string clave(32, 'A');
  aes_.set_clave(clave.data(), 32, 0);
  std::string cifrado;
  // One good ciphertext serves as the base. The first two cases change one thing each: the key, or
  // the length, which after losing 3 bytes is no longer a multiple of 16.
  ASSERT_EQ(cifrar(codec_prueba::registros_ebcdic(500), &cifrado), 0);
  const std::string kLinea =
      "[0-9]{2}/[0-9]{2}/[0-9]{4}-[0-9]{2}:[0-9]{2}:[0-9]{2}:Crypt_aes::desencriptar ==>.+";

  const struct {
    const char* nombre;
    std::string clave;
    std::string entrada;
  } kCasos[] = {
      {"another key", std::string(32, 'B'), cifrado},
      {"truncated", clave, cifrado.substr(0, cifrado.size() - 3)},
      {"empty", clave, ""},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    // A new pool for each case keeps the key of one case from reaching the next.
    NUB::Cifrado_Pool pool;
    pool.obtener('3')->set_clave(c.clave.data(), static_cast<int>(c.clave.size()), 0);
    prueba::CapturaStderr captura;
    int largo = static_cast<int>(c.entrada.size());
    EXPECT_EQ(pool.descifrar(c.entrada.data(), &largo, '3'), nullptr);
    EXPECT_EQ(largo, 0);
    const std::vector<std::string> lineas = prueba::lineas(captura.texto());
    // Deciphering leaves two lines, the dated one from the method and then the code from the front
    // end. The count is asserted first because both elements are indexed below.
    ASSERT_EQ(lineas.size(), 2u);
    EXPECT_THAT(lineas[0], prueba::CoincideRegex(kLinea));
    EXPECT_EQ(lineas[1], "Cifra::descifra()=>-5");
  }

  // A key length AES refuses: enciphering fails quietly at the method.
  NUB::Cifrado_Pool pool;
  // Five bytes is none of the AES key sizes. The key is stored here and the refusal comes when it
  // is used.
  pool.obtener('3')->set_clave("corta", 5, 0);
  prueba::CapturaStderr captura;
  int largo = 4;
  EXPECT_EQ(pool.cifrar("dato", &largo, '3'), nullptr);
  EXPECT_EQ(largo, 0);
  EXPECT_EQ(captura.texto(), "Cifra::cifra()=>-5\n");
}

TEST_F(CifradoAesTest, CallerBufferTooSmallGivesMinus2AndIsLeftUntouched) {
  aes_.set_clave("0123456789ABCDEF", 16, 0);
  std::vector<char> area(32, '#');
  char* salida = area.data();
  // One byte less than the 16 that "x" needs once padded. With false as the last argument the
  // result goes into the caller's area, and the length passed in is its capacity.
  int largo = 15;
  EXPECT_EQ(aes_.cifrar(&salida, &largo, "x", 1, false), -2);
  EXPECT_EQ(std::string(area.begin(), area.end()), std::string(32, '#'));
  largo = 16;
  ASSERT_EQ(aes_.cifrar(&salida, &largo, "x", 1, false), 0);
  EXPECT_EQ(largo, 16);
  // The area is twice the size of the result, so this byte would show a write past the 16
  // reported.
  EXPECT_EQ(area[16], '#');

  const std::string cifrado(area.data(), 16);
  std::vector<char> claro(4, '#');
  salida = claro.data();
  largo = 0;
  EXPECT_EQ(aes_.descifrar(&salida, &largo, cifrado.data(), 16, false), -2);
  EXPECT_EQ(claro[0], '#');
  // Four bytes suffice although the padded block has 16: the capacity is measured against the
  // plaintext left after the padding is removed.
  largo = 4;
  ASSERT_EQ(aes_.descifrar(&salida, &largo, cifrado.data(), 16, false), 0);
  EXPECT_EQ(texto(salida, largo), "x");
}

TEST_F(CifradoAesTest, PiecesEqualTheirConcatenation) {
  aes_.set_clave("0123456789ABCDEF", 16, 0);
  // The pieces make 20 bytes. The last one straddles a block boundary, with 14 of its bytes
  // completing the first block, and the empty one must add nothing.
  const char* piezas[] = {"ab", "", "cdefghijklmnopqrst"};
  const int largos[] = {2, 0, 18};
  char* salida = nullptr;
  int largo = 0;
  ASSERT_EQ(aes_.cifrar(&salida, &largo, piezas, largos, 3, true), 0);
  Resultado r(salida);
  std::string una;
  ASSERT_EQ(cifrar("abcdefghijklmnopqrst", &una), 0);
  EXPECT_EQ(texto(r, largo), una);
}

TEST_F(CifradoAesTest, GeneratedKeysAre32HexDigitsAndWork) {
  EXPECT_TRUE(aes_.requiere_clave(0));
  aes_.generar_clave(nullptr, 0);
  ASSERT_FALSE(aes_.requiere_clave(0));
  ASSERT_EQ(aes_.get_largo(0), 32);
  // A copy, because the second generation below replaces the key held in the slot.
  const std::string primera(aes_.get_clave(0), 32);
  EXPECT_THAT(primera, prueba::CoincideRegex("[0-9A-F]{32}"));

  std::string nuestro;
  ASSERT_EQ(cifrar("clave generada", &nuestro), 0);
  std::string claro;
  // The 32 characters are themselves the 32 key bytes; they are not decoded from hexadecimal to
  // 16.
  EXPECT_TRUE(codec_prueba::aes_sistema(false, primera, nuestro, &claro)) << "AES-256 with the text as key";
  EXPECT_EQ(claro, "clave generada");

  aes_.generar_clave(nullptr, 0);
  EXPECT_NE(std::string(aes_.get_clave(0), 32), primera);
}

}  // namespace
