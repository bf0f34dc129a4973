// Tests of the RSA cipher (code '2') and of GenerateRSAKeyBin, checked
// against OpenSSL's DER parsers and RSA-OAEP-SHA1.
#include "libnub-1.0/Cifrado_rsa.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "common/prueba.h"
#include "libnub-1.0/GenerateRSAKeyBin.h"
#include "libnub-1.0/codec_prueba.h"

namespace {

using codec_prueba::Resultado;
using codec_prueba::texto;
using ::testing::MatchesRegex;

// Lets a unique_ptr free the key on every way out of a test, including the early return of a
// failed ASSERT.
struct LiberarClave {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using ClaveSsl = std::unique_ptr<EVP_PKEY, LiberarClave>;

// Strictly a PKCS #8 PrivateKeyInfo.
ClaveSsl privada_ssl(const std::string& der) {
  // The d2i functions move the pointer they are given past what they read, so they get a local
  // copy.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
  if (info == nullptr) return nullptr;
  // The EVP key does not depend on the parsed structure, which can be freed straight after. If the
  // conversion fails the result is an empty pointer.
  ClaveSsl clave(EVP_PKCS82PKEY(info));
  PKCS8_PRIV_KEY_INFO_free(info);
  return clave;
}

// Strictly an X.509 SubjectPublicKeyInfo.
ClaveSsl publica_ssl(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  // A failed parse returns null, which makes an empty ClaveSsl for the caller to test.
  return ClaveSsl(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
}

// One RSA-OAEP operation with SHA-1 (OpenSSL's default OAEP digests).
bool oaep_ssl(EVP_PKEY* clave, bool cifrar, const std::string& entrada, std::string* salida) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(clave, nullptr);
  // These calls report success as 1 and some failures as negative numbers, so the result is
  // compared with 1 and not taken as a truth value.
  bool ok = (cifrar ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx)) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1;
  std::vector<unsigned char> area(512);
  // Capacity of the area on entry, real length on return. The 512 bytes hold a block of a key of
  // up to 4096 bits; the 1024-bit keys used here give 128.
  size_t largo = area.size();
  const auto* in = reinterpret_cast<const unsigned char*>(entrada.data());
  ok = ok && (cifrar ? EVP_PKEY_encrypt(ctx, area.data(), &largo, in, entrada.size())
                     : EVP_PKEY_decrypt(ctx, area.data(), &largo, in, entrada.size())) == 1;
  // Reached on failure too, because the steps above are chained through ok instead of returning.
  EVP_PKEY_CTX_free(ctx);
  // After a failure the output is empty, so nothing from an earlier call stays in the caller's
  // string.
  salida->assign(reinterpret_cast<const char*>(area.data()), ok ? largo : 0);
  return ok;
}

// The key texts are shared by the suite, while each test gets its own rsa_ object loaded from
// them. Tests that need a different set of keys build their own cipher and leave the shared texts
// alone.
class CifradoRsaTest : public ::testing::Test {
 protected:
  // One 1024-bit pair for the whole suite: generation is the slow step.
  static void SetUpTestSuite() {
    // The strings must start empty because GenerateRSAKeyBin appends to what it receives.
    privada_ = new std::string;
    publica_ = new std::string;
    ASSERT_EQ(NUB::GenerateRSAKeyBin(*privada_, *publica_, nullptr, 1024), 0);
  }
  static void TearDownTestSuite() {
    delete privada_;
    delete publica_;
  }

  CifradoRsaTest() {
    // Slot 0 holds the private key, used to decipher, and slot 1 the public key, used to encipher.
    // The lengths are passed along because DER is binary and can contain zero bytes.
    rsa_.set_clave(privada_->data(), static_cast<int>(privada_->size()), 0);
    rsa_.set_clave(publica_->data(), static_cast<int>(publica_->size()), 1);
  }

  int cifrar(const std::string& datos, std::string* salida) {
    return codec_prueba::cifrar(rsa_, datos, salida);
  }
  int descifrar(const std::string& datos, std::string* salida) {
    return codec_prueba::descifrar(rsa_, datos, salida);
  }

  static std::string* privada_;
  static std::string* publica_;
  NUB::Cifrado_rsa rsa_;
};

std::string* CifradoRsaTest::privada_ = nullptr;
std::string* CifradoRsaTest::publica_ = nullptr;

TEST_F(CifradoRsaTest, GeneratedKeysAreDerPkcs8AndX509WithExponent17) {
  ClaveSsl privada = privada_ssl(*privada_);
  ClaveSsl publica = publica_ssl(*publica_);
  ASSERT_NE(privada, nullptr);
  ASSERT_NE(publica, nullptr);
  EXPECT_EQ(EVP_PKEY_get_bits(privada.get()), 1024);
  EXPECT_EQ(EVP_PKEY_eq(privada.get(), publica.get()), 1) << "the public key is the private key's";
  // Starting from null makes OpenSSL allocate the number, so the test has to free it.
  BIGNUM* e = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(publica.get(), OSSL_PKEY_PARAM_RSA_E, &e), 1);
  EXPECT_EQ(BN_get_word(e), 17u);
  BN_free(e);

  // The texts are appended to, not replaced.
  std::string privada_texto = "AB";
  std::string publica_texto = "CD";
  // This call passes a seed text where the suite's passed null; both must give usable keys. The
  // two-letter prefixes are skipped with substr(2) before parsing, since DER starts right after
  // them.
  ASSERT_EQ(NUB::GenerateRSAKeyBin(privada_texto, publica_texto, "semilla", 1024), 0);
  EXPECT_EQ(privada_texto.substr(0, 2), "AB");
  EXPECT_EQ(publica_texto.substr(0, 2), "CD");
  EXPECT_NE(privada_ssl(privada_texto.substr(2)), nullptr);
  EXPECT_NE(publica_ssl(publica_texto.substr(2)), nullptr);
  EXPECT_NE(privada_texto.substr(2), *privada_) << "a fresh pair each call";
}

TEST(GenerateRSAKeyBinTest, FailureLeavesTheTextsAndReportsOnStandardError) {
  std::string privada = "x";
  std::string publica = "y";
  prueba::CapturaStderr captura;
  // A modulus of 8 bits is too small for a key pair, which forces the failure path.
  EXPECT_EQ(NUB::GenerateRSAKeyBin(privada, publica, nullptr, 8), -1);
  const std::string error = captura.texto();
  EXPECT_EQ(privada, "x");
  EXPECT_EQ(publica, "y");
  // Stops the test on an empty text, for which size() - 1 below would wrap around to a huge
  // number.
  ASSERT_FALSE(error.empty());
  // MatchesRegex must match the whole string, so the last character, the line end, is cut off
  // first.
  EXPECT_THAT(error.substr(0, error.size() - 1),
              MatchesRegex("[0-9]{2}/[0-9]{2}/[0-9]{4}-[0-9]{2}:[0-9]{2}:[0-9]{2}=>GenerateRSAKeyBin ==>.+"));
}

// Parts of 85 bytes become 128-byte blocks that OpenSSL deciphers one by
// one, and our deciphering gives the input back.
TEST_F(CifradoRsaTest, EnciphersInPartsThatOpenSslDeciphers) {
  ClaveSsl privada = privada_ssl(*privada_);
  const std::string datos = codec_prueba::registros_ebcdic(200).substr(0, 200);
  // The number of parts is the length divided by 85, rounded up: 86 gives 2 and 200 gives 3 (85 +
  // 85 + 30). An empty input is the exception and still takes one block.
  const struct {
    int largo;
    int partes;
  } kCasos[] = {{0, 1}, {1, 1}, {85, 1}, {86, 2}, {200, 3}};
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.largo);
    const std::string entrada = datos.substr(0, static_cast<size_t>(c.largo));
    // A capture per case, so the text compared below holds the trace of one enciphering.
    prueba::CapturaStderr captura;
    std::string cifrado;
    ASSERT_EQ(cifrar(entrada, &cifrado), 0);
    // The exact trace expected. For 200 bytes it is PARTES=3, then OFFSET=128, 256 and 384, then
    // TERMINA=384.
    std::string trazas = "cifrar=>PARTES=" + std::to_string(c.partes) + "\n";
    for (int i = 1; i <= c.partes; ++i) trazas += "cifrar=>OFFSET=" + std::to_string(128 * i) + "\n";
    trazas += "cifrar=>TERMINA=" + std::to_string(128 * c.partes) + "\n";
    EXPECT_EQ(captura.texto(), trazas);
    ASSERT_EQ(cifrado.size(), static_cast<size_t>(128 * c.partes));

    for (int i = 0; i < c.partes; ++i) {
      std::string parte;
      ASSERT_TRUE(oaep_ssl(privada.get(), false, cifrado.substr(128 * i, 128), &parte)) << "block " << i;
      // Block i must carry the input from byte 85 * i on. substr stops at the end of the text, so
      // the third part of 200 bytes is the 30 bytes from 170, and the part of an empty input is
      // empty.
      EXPECT_EQ(parte, entrada.substr(85 * i, 85));
    }
    // Starts with a character so that the empty case proves the output was really set to empty.
    std::string claro = "?";
    ASSERT_EQ(descifrar(cifrado, &claro), 0);
    EXPECT_EQ(claro, entrada);
  }
}

TEST_F(CifradoRsaTest, DeciphersWhatOpenSslEnciphers) {
  ClaveSsl publica = publica_ssl(*publica_);
  const std::string datos = codec_prueba::aleatorios(200);
  std::string cifrado;
  // The peer cuts the 200 bytes as our side does, into 85, 85 and 30, and joins the resulting
  // blocks with nothing between them.
  for (size_t i = 0; i < datos.size(); i += 85) {
    std::string bloque;
    ASSERT_TRUE(oaep_ssl(publica.get(), true, datos.substr(i, 85), &bloque));
    cifrado += bloque;
  }
  std::string claro;
  ASSERT_EQ(descifrar(cifrado, &claro), 0);
  EXPECT_EQ(claro, datos);
}

// The OAEP padding takes fresh randomness for every part, so enciphering
// the same input twice gives different blocks that both decipher.
TEST_F(CifradoRsaTest, SameInputTwiceGivesDifferentBlocksThatBothDecipher) {
  prueba::CapturaStderr captura;
  // Exactly one full part, so each result is a single block and the comparison is between two
  // encipherings of the same 85 bytes.
  const std::string datos(85, 'k');
  std::string primero;
  std::string segundo;
  ASSERT_EQ(cifrar(datos, &primero), 0);
  ASSERT_EQ(cifrar(datos, &segundo), 0);
  EXPECT_NE(primero, segundo);
  std::string claro;
  ASSERT_EQ(descifrar(primero, &claro), 0);
  EXPECT_EQ(claro, datos);
  ASSERT_EQ(descifrar(segundo, &claro), 0);
  EXPECT_EQ(claro, datos);
}

TEST_F(CifradoRsaTest, EachDirectionNeedsItsOwnSlot) {
  NUB::Cifrado_rsa solo_privada;
  solo_privada.set_clave(privada_->data(), static_cast<int>(privada_->size()), 0);
  EXPECT_TRUE(solo_privada.requiere_clave(1));
  EXPECT_FALSE(solo_privada.requiere_clave(0));
  EXPECT_FALSE(solo_privada.requiere_clave(2)) << "names no slot";
  char* salida = nullptr;
  int largo = 0;
  // Enciphering looks for the public key in slot 1. The private key in slot 0 is not used in its
  // place, although it contains the public numbers.
  EXPECT_EQ(solo_privada.cifrar(&salida, &largo, "abc", 3, true), -3);

  NUB::Cifrado_rsa solo_publica;
  solo_publica.set_clave(publica_->data(), static_cast<int>(publica_->size()), 1);
  EXPECT_TRUE(solo_publica.requiere_clave(0));
  prueba::CapturaStderr captura;
  std::string cifrado;
  // The helper uses the fixture's cipher, which has both keys. The block is therefore valid, and
  // the -3 that follows can only mean that the private key is missing.
  ASSERT_EQ(cifrar("abc", &cifrado), 0);
  EXPECT_EQ(solo_publica.descifrar(&salida, &largo, cifrado.data(), 128, true), -3);
  // The pointer was null before both refusals, so neither of them may have handed out an area.
  EXPECT_EQ(salida, nullptr);
}

TEST_F(CifradoRsaTest, CallerBufferTooSmallGivesMinus2) {
  prueba::CapturaStderr captura;
  std::vector<char> area(256, '#');
  char* salida = area.data();
  // One byte less than a block. The comparison that follows covers the whole area, so a refused
  // call may not write even part of the block.
  int largo = 127;
  EXPECT_EQ(rsa_.cifrar(&salida, &largo, "abc", 3, false), -2);
  EXPECT_EQ(std::string(area.begin(), area.end()), std::string(256, '#'));
  largo = 128;
  ASSERT_EQ(rsa_.cifrar(&salida, &largo, "abc", 3, false), 0);
  EXPECT_EQ(largo, 128);

  const std::string cifrado(area.data(), 128);
  std::vector<char> claro(8, '#');
  salida = claro.data();
  // The plaintext has 3 bytes, so 2 are too few and 8 are enough, even though the block itself has
  // 128.
  largo = 2;
  EXPECT_EQ(rsa_.descifrar(&salida, &largo, cifrado.data(), 128, false), -2);
  largo = 8;
  ASSERT_EQ(rsa_.descifrar(&salida, &largo, cifrado.data(), 128, false), 0);
  EXPECT_EQ(texto(salida, largo), "abc");
}

// A peer holding our public key can make blocks that carry fewer than 85
// bytes. Their plaintexts come out one after another and are counted
// against the capacity before they are copied.
TEST_F(CifradoRsaTest, ShortBlocksFromAPeerComeOutContiguousAndWithinTheArea) {
  ClaveSsl publica = publica_ssl(*publica_);
  std::string cifrado;
  const std::string letras = "abcdefghijklmn";
  // Each block carries a single letter. If the plaintexts were placed 85 bytes apart, the
  // fourteenth would start at 13 * 85 = 1105, beyond the 1024-byte area; joined together they take
  // 14 bytes.
  for (char letra : letras) {
    std::string bloque;
    ASSERT_TRUE(oaep_ssl(publica.get(), true, std::string(1, letra), &bloque));
    cifrado += bloque;
  }
  // 14 blocks into the 1024-byte area a key exchange uses.
  std::vector<char> area(1024, '#');
  char* salida = area.data();
  int largo = 1024;
  ASSERT_EQ(rsa_.descifrar(&salida, &largo, cifrado.data(), static_cast<int>(cifrado.size()), false), 0);
  EXPECT_EQ(texto(salida, largo), letras);

  // An empty part first, then 86 bytes (the most one block carries).
  const std::string largo86(86, 'z');
  std::string vacio;
  std::string lleno;
  ASSERT_TRUE(oaep_ssl(publica.get(), true, "", &vacio));
  ASSERT_TRUE(oaep_ssl(publica.get(), true, largo86, &lleno));
  std::string claro;
  // Two blocks get an area of 2 * 85 = 170 bytes, so the 86 bytes of the second fit because the
  // first brought none.
  ASSERT_EQ(descifrar(vacio + lleno, &claro), 0);
  EXPECT_EQ(claro, largo86);
  // Alone, 86 bytes exceed the 85 allocated for one block.
  EXPECT_EQ(descifrar(lleno, &claro), -2);
}

TEST_F(CifradoRsaTest, DamagedInputOrOtherKeySizesGiveMinus4) {
  std::string cifrado;
  {
    // The inner block ends this capture before the loop opens its own, so the trace of enciphering
    // is not mixed with the errors checked there.
    prueba::CapturaStderr captura;
    ASSERT_EQ(cifrar("abc", &cifrado), 0);
  }
  std::string danado = cifrado;
  // Flips one bit and keeps the length at 128, so the damage can be noticed only by deciphering
  // the block.
  danado[60] ^= 0x40;
  const std::string kLinea =
      "[0-9]{2}/[0-9]{2}/[0-9]{4}-[0-9]{2}:[0-9]{2}:[0-9]{2}:Crypt_rsa::desencriptar ==>.+";
  const struct {
    const char* nombre;
    std::string entrada;
  } kCasos[] = {{"damaged block", danado}, {"truncated block", cifrado.substr(0, 100)}, {"empty", ""}};
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    prueba::CapturaStderr captura;
    std::string claro;
    EXPECT_EQ(descifrar(c.entrada, &claro), -4);
    const std::string error = captura.texto();
    ASSERT_FALSE(error.empty());
    EXPECT_THAT(error.substr(0, error.size() - 1), MatchesRegex(kLinea));
  }

  // A 1040-bit key makes 130-byte blocks, which the 128-byte layout cannot hold.
  std::string privada;
  std::string publica;
  // Both keys are well formed and match each other, so the refusals below are due to the block
  // size alone: 1040 / 8 = 130.
  ASSERT_EQ(NUB::GenerateRSAKeyBin(privada, publica, nullptr, 1040), 0);
  NUB::Cifrado_rsa otra;
  otra.set_clave(privada.data(), static_cast<int>(privada.size()), 0);
  otra.set_clave(publica.data(), static_cast<int>(publica.size()), 1);
  prueba::CapturaStderr captura;
  char* salida = nullptr;
  int largo = 0;
  EXPECT_EQ(otra.cifrar(&salida, &largo, "abc", 3, true), -4);
  // The temporary string lives until the end of the full expression, so its pointer stays valid
  // during the call.
  EXPECT_EQ(otra.descifrar(&salida, &largo, std::string(130, 'x').data(), 130, true), -4);
  EXPECT_EQ(salida, nullptr);
  EXPECT_EQ(largo, 0);
  EXPECT_THAT(captura.texto(), ::testing::HasSubstr("Crypt_rsa::encriptar ==>"));
}

TEST_F(CifradoRsaTest, ErrorTextsPiecesAndKeyGeneration) {
  // The last row shows that the sign does not matter: 2 gives the same text as -2.
  const struct {
    int codigo;
    const char* texto;
  } kTextos[] = {{0, "OK"},
                 {-1, "ERROR GENERAL"},
                 {-2, "ERROR: AREA SALIDA INSUF."},
                 {-3, "ERROR: SIN CLAVE DEFINIDA"},
                 {2, "ERROR: AREA SALIDA INSUF."}};
  for (const auto& t : kTextos) EXPECT_STREQ(rsa_.texto_error(t.codigo), t.texto) << t.codigo;
  EXPECT_NE(rsa_.texto_error(-4), nullptr);
  // The lowest int, written as a subtraction because 2147483648 does not fit in an int. It has no
  // positive counterpart, so a lookup that negates the code must not break on it.
  EXPECT_NE(rsa_.texto_error(-2147483647 - 1), nullptr);

  const char* piezas[] = {"a"};
  const int largos[] = {1};
  char* salida = nullptr;
  int largo = 0;
  // Unlike AES, this cipher refuses input given in pieces, even when there is just one.
  EXPECT_EQ(rsa_.cifrar(&salida, &largo, piezas, largos, 1, true), -1);

  NUB::Cifrado_rsa nueva;
  EXPECT_TRUE(nueva.requiere_clave(0));
  EXPECT_TRUE(nueva.requiere_clave(1));
  // One call fills both slots although the argument names 0, because the two keys are made as a
  // pair.
  nueva.generar_clave(nullptr, 0);
  ASSERT_FALSE(nueva.requiere_clave(0));
  ASSERT_FALSE(nueva.requiere_clave(1));
  EXPECT_NE(privada_ssl(std::string(nueva.get_clave(0), static_cast<size_t>(nueva.get_largo(0)))), nullptr);
  ClaveSsl publica = publica_ssl(std::string(nueva.get_clave(1), static_cast<size_t>(nueva.get_largo(1))));
  ASSERT_NE(publica, nullptr);
  std::string bloque;
  ASSERT_TRUE(oaep_ssl(publica.get(), true, "hola", &bloque));
  // OpenSSL enciphered with the key from slot 1, so success here proves that slot 0 holds its
  // private half.
  ASSERT_EQ(nueva.descifrar(&salida, &largo, bloque.data(), 128, true), 0);
  Resultado r(salida);
  EXPECT_EQ(texto(r, largo), "hola");
}

}  // namespace
