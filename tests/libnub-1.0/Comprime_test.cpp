// Tests of the compression methods, their registry and front end, and the
// pool, checked against the system's zlib as an independent implementation.
#include "libnub-1.0/Comprime.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "common/prueba.h"
#include "common/regex_prueba.h"
#include "libnub-1.0/Compresion_Pool.h"
#include "libnub-1.0/Compresion_gzip.h"
#include "libnub-1.0/Compresion_i.h"
#include "libnub-1.0/Compresion_nula.h"
#include "libnub-1.0/Compresion_zlib.h"
#include "libnub-1.0/codec_prueba.h"

namespace {

using codec_prueba::inflar_sistema;
using codec_prueba::kGzip;
using codec_prueba::kZlib;
using codec_prueba::Resultado;
using codec_prueba::texto;
using ::testing::HasSubstr;
using ::testing::Not;

// Compresses all of datos in one call with the system's zlib, giving the tests input that the
// project's own code had no part in making. bits goes to deflateInit2 as windowBits, which in zlib
// sets both the window size and the wrapper, so one function serves kZlib and kGzip.
std::string deflar_sistema(const std::string& datos, int bits) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY);
  // deflateBound needs the stream already set up, because the bound depends on its settings. With
  // that much room a single deflate call with Z_FINISH reaches Z_STREAM_END.
  std::string salida(deflateBound(&z, datos.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(datos.data()));
  z.avail_in = static_cast<uInt>(datos.size());
  z.next_out = reinterpret_cast<Bytef*>(salida.data());
  z.avail_out = static_cast<uInt>(salida.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  salida.resize(z.total_out);
  deflateEnd(&z);
  return salida;
}

// GoogleTest builds a new fixture for each test, so a log set on pool_ or a failure in one test
// does not carry over to the next.
class ComprimeTest : public ::testing::Test {
 protected:
  // Front-end round trips; the results are owned here.
  std::string comprimir(const std::string& datos, char codigo) {
    // The front end uses largo both ways: the input length goes in and the result length comes
    // out.
    int largo = static_cast<int>(datos.size());
    // r frees the array with delete[]. If the call gives null, the test is marked failed but goes
    // on, and texto turns the null into an empty string.
    Resultado r(pool_.comprimir(datos.data(), &largo, codigo));
    EXPECT_NE(r, nullptr) << "code " << codigo;
    return texto(r, largo);
  }
  std::string descomprimir(const std::string& datos, char codigo) {
    int largo = static_cast<int>(datos.size());
    Resultado r(pool_.descomprimir(datos.data(), &largo, codigo));
    EXPECT_NE(r, nullptr) << "code " << codigo;
    return texto(r, largo);
  }

  NUB::Compresion_Pool pool_;
};

struct Entrada {
  const char* nombre;
  std::string datos;
};

// The data is the same on each call, since aleatorios has a fixed default seed. The last entry has
// 200000 equal bytes and 5000 random ones, 205000 in all against a window of 32768, so the window
// has to slide, and the stream goes from data that shrinks well to data that hardly shrinks.
std::vector<Entrada> entradas() {
  return {{"empty", ""},
          {"one byte", "a"},
          {"records", codec_prueba::registros_ebcdic(48 * 1024)},
          {"random", codec_prueba::aleatorios(10000)},
          {"longer than the window", std::string(200000, 'x') + codec_prueba::aleatorios(5000)}};
}

// Checks both directions apart: our stream read by the system, then the system's stream read by
// us. A plain round trip would miss an error that both of our halves share.
TEST_F(ComprimeTest, ZlibStreamsInterworkWithSystemZlib) {
  for (const Entrada& e : entradas()) {
    SCOPED_TRACE(e.nombre);
    const std::string nuestro = comprimir(e.datos, '1');
    // A zlib stream has at least a 2-byte header and a 4-byte Adler-32. The assertion also guards
    // the indexing of the first two bytes below.
    ASSERT_GE(nuestro.size(), 6u);
    const unsigned cmf = static_cast<unsigned char>(nuestro[0]);
    EXPECT_EQ(cmf, 0x78u) << "deflate with a 32 KiB window";
    // The two header bytes, read as a big-endian number, must be a multiple of 31. For example
    // 0x78 0x9C is 120 * 256 + 156 = 30876 = 31 * 996.
    EXPECT_EQ((cmf * 256 + static_cast<unsigned char>(nuestro[1])) % 31, 0u);
    std::string inflado;
    EXPECT_TRUE(inflar_sistema(nuestro, kZlib, &inflado));
    EXPECT_EQ(inflado, e.datos);
    EXPECT_EQ(descomprimir(deflar_sistema(e.datos, kZlib), '1'), e.datos);
  }
}

TEST_F(ComprimeTest, GzipMembersInterworkWithSystemZlib) {
  for (const Entrada& e : entradas()) {
    SCOPED_TRACE(e.nombre);
    const std::string nuestro = comprimir(e.datos, '2');
    // The fixed parts of a gzip member are a 10-byte header and an 8-byte trailer with the CRC-32
    // and the length.
    ASSERT_GE(nuestro.size(), 18u);
    EXPECT_EQ(static_cast<unsigned char>(nuestro[0]), 0x1fu);
    EXPECT_EQ(static_cast<unsigned char>(nuestro[1]), 0x8bu);
    // Byte 3 holds the flags: 0x08 announces a file name and 0x10 a comment, hence the mask 0x18.
    EXPECT_EQ(nuestro[3] & 0x18, 0) << "neither file name nor comment";
    std::string inflado;
    EXPECT_TRUE(inflar_sistema(nuestro, kGzip, &inflado));
    EXPECT_EQ(inflado, e.datos);
    EXPECT_EQ(descomprimir(deflar_sistema(e.datos, kGzip), '2'), e.datos);
  }
}

TEST_F(ComprimeTest, EmptyInputToZlibIsAStreamOfNothing) {
  int largo = 0;
  Resultado comprimido(pool_.comprimir("", &largo, '1'));
  ASSERT_NE(comprimido, nullptr);
  EXPECT_GT(largo, 0);
  // Starts non-empty so that the comparison proves the inflation really set it to empty.
  std::string inflado = "x";
  EXPECT_TRUE(inflar_sistema(texto(comprimido, largo), kZlib, &inflado));
  EXPECT_EQ(inflado, "");

  // largo still holds the compressed length here and serves as the input length. Success with
  // nothing to return is a non-null array with length 0, which is how a caller tells it from a
  // failure.
  Resultado descomprimido(pool_.descomprimir(comprimido.get(), &largo, '1'));
  ASSERT_NE(descomprimido, nullptr);
  EXPECT_EQ(largo, 0);
}

// Damaged input fails at the method with its own standard-error line, and
// the front end gives null and length 0 and adds nothing.
TEST_F(ComprimeTest, DamagedInputFailsWithOneStandardErrorLine) {
  const std::string datos = codec_prueba::registros_ebcdic(2000);
  const std::string zlib = comprimir(datos, '1');
  const std::string gzip = comprimir(datos, '2');
  std::string adler_roto = zlib;
  // The last byte belongs to the Adler-32, so the compressed data stays intact and only the final
  // check can reject the stream.
  adler_roto.back() ^= 0x01;
  const std::string kLineaZlib = "Compresion_zlib::descomprimir=>algun error\n";
  // The gzip line begins with a date and time, so it is matched by pattern, while the zlib line is
  // fixed and compared whole.
  const std::string kLineaGzip =
      "[0-9]{2}/[0-9]{2}/[0-9]{4}-[0-9]{2}:[0-9]{2}:[0-9]{2}:Compresion_gzip::descomprimir ==>.+";
  const struct {
    const char* nombre;
    std::string entrada;
    char codigo;
    // Tells which method's error line to expect, so it follows codigo and not the kind of data:
    // zlib data sent to '2' has it true.
    bool gzip;
  } kCasos[] = {
      {"zlib through gzip", zlib, '2', true},
      {"gzip through zlib", gzip, '1', false},
      {"truncated zlib", zlib.substr(0, zlib.size() - 1), '1', false},
      {"zlib with a wrong checksum", adler_roto, '1', false},
      {"truncated gzip", gzip.substr(0, gzip.size() / 2), '2', true},
      {"empty input to gzip", "", '2', true},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    // Made anew for each case, so the text read below belongs to that case alone.
    prueba::CapturaStderr captura;
    int largo = static_cast<int>(c.entrada.size());
    Resultado r(pool_.descomprimir(c.entrada.data(), &largo, c.codigo));
    const std::string error = captura.texto();
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(largo, 0);
    if (c.gzip) {
      // Must stop the test on failure: with an empty text, back() and size() - 1 below would not
      // be valid.
      ASSERT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
      ASSERT_EQ(error.back(), '\n');
      EXPECT_THAT(error.substr(0, error.size() - 1), prueba::CoincideRegex(kLineaGzip));
    } else {
      EXPECT_EQ(error, kLineaZlib);
    }
  }
}

// The lengths 2, 0 and 1 put an empty piece between two others, which must neither end the input
// nor add to it.
TEST_F(ComprimeTest, PiecesEqualTheirConcatenation) {
  const char* piezas[] = {"ab", "", "c"};
  const int largos[] = {2, 0, 1};
  for (char codigo : {'0', '1', '2'}) {
    SCOPED_TRACE(codigo);
    int largo = -1;
    Resultado r(pool_.comprimir(piezas, largos, 3, &largo, codigo));
    ASSERT_NE(r, nullptr);
    // Compares bytes, not just decoded text, so the result may depend on the data but not on how
    // it was split.
    EXPECT_EQ(texto(r, largo), comprimir("abc", codigo));
    EXPECT_EQ(descomprimir(texto(r, largo), codigo), "abc");
  }
}

TEST_F(ComprimeTest, IdentityCopiesOrOnlySetsTheLengthInPlace) {
  EXPECT_EQ(comprimir("datos", '0'), "datos");
  EXPECT_EQ(descomprimir("datos", '0'), "datos");

  NUB::Compresion_nula nula;
  char entrada[] = "en sitio";
  char* salida = entrada;
  int largo = 0;
  for (bool asignar : {true, false}) {
    // The second round runs with asignar false and finds largo at 8 from the first, which is just
    // the room the data needs.
    ASSERT_EQ(nula.comprimir(&salida, &largo, entrada, 8, asignar), 0);
    EXPECT_EQ(salida, entrada) << "nothing allocated, nothing copied";
    EXPECT_EQ(largo, 8);
  }

  // No pieces: an empty result, still a real array.
  salida = nullptr;
  // A value other than 0, so the check below shows that the call wrote the length.
  largo = 5;
  ASSERT_EQ(nula.comprimir(&salida, &largo, static_cast<const char**>(nullptr), nullptr, 0, true), 0);
  Resultado vacio(salida);
  EXPECT_NE(vacio, nullptr);
  EXPECT_EQ(largo, 0);
}

// Differs from damaged input, where the length becomes 0: here the caller's length survives and no
// error line is written.
TEST_F(ComprimeTest, UnregisteredCodeLeavesTheLengthAlone) {
  prueba::CapturaStderr captura;
  const char* piezas[] = {"abc"};
  const int largos[] = {3};
  int largo = 3;
  EXPECT_EQ(pool_.comprimir("abc", &largo, '9'), nullptr);
  EXPECT_EQ(largo, 3);
  EXPECT_EQ(pool_.comprimir(piezas, largos, 1, &largo, '9'), nullptr);
  EXPECT_EQ(largo, 3);
  EXPECT_EQ(pool_.descomprimir("abc", &largo, '9'), nullptr);
  EXPECT_EQ(largo, 3);
  EXPECT_EQ(captura.texto(), "");
}

TEST_F(ComprimeTest, RegistryKeepsTheFirstMethodOfACode) {
  NUB::Comprime registro;
  NUB::Compresion_zlib primero;
  NUB::Compresion_zlib segundo;
  EXPECT_EQ(registro.registrar(&primero), 0);
  // Both objects carry code '1', so the second is refused with -1 and obtener goes on giving the
  // first.
  EXPECT_EQ(registro.registrar(&segundo), -1);
  EXPECT_EQ(registro.obtener('1'), &primero);
  EXPECT_EQ(registro.obtener('2'), nullptr);

  const struct {
    char codigo;
    const char* descripcion;
  } kMetodos[] = {
      {'0', "Compresion NULA"}, {'1', "ZLIB Compressor (RFC 1950)"}, {'2', "GZIP Compression (RFC 1952)"}};
  for (const auto& m : kMetodos) {
    NUB::Compresion_i* metodo = pool_.obtener(m.codigo);
    ASSERT_NE(metodo, nullptr) << m.codigo;
    EXPECT_EQ(metodo->codigo, m.codigo);
    EXPECT_STREQ(metodo->descripcion, m.descripcion);
    EXPECT_STREQ(metodo->texto_error(0), "OK");
    EXPECT_STREQ(metodo->texto_error(-1), "ERROR");
  }
}

// The caller's buffer is written only when the whole result fits.
TEST_F(ComprimeTest, CallerBufferTooSmallIsLeftUntouched) {
  const std::string datos = codec_prueba::registros_ebcdic(3000);
  for (char codigo : {'0', '1', '2'}) {
    SCOPED_TRACE(codigo);
    NUB::Compresion_i* metodo = pool_.obtener(codigo);
    const std::string comprimido = comprimir(datos, codigo);
    const int n = static_cast<int>(comprimido.size());

    std::vector<char> area(n + 16, '#');
    char* salida = area.data();
    // With asignar false, largo goes in as the capacity of the buffer and comes out as the length
    // of the result. One byte short must be refused.
    int largo = n - 1;
    EXPECT_EQ(metodo->comprimir(&salida, &largo, datos.data(), static_cast<int>(datos.size()), false), -1);
    EXPECT_EQ(std::string(area.begin(), area.end()), std::string(n + 16, '#'));

    // Set again because the refused call may have changed it. A capacity of exactly n has to be
    // enough, and area[n] shows that nothing was written past it.
    largo = n;
    ASSERT_EQ(metodo->comprimir(&salida, &largo, datos.data(), static_cast<int>(datos.size()), false), 0);
    EXPECT_EQ(salida, area.data());
    EXPECT_EQ(texto(salida, largo), comprimido);
    EXPECT_EQ(area[n], '#');

    std::vector<char> claro(datos.size(), '#');
    salida = claro.data();
    largo = static_cast<int>(datos.size()) - 1;
    EXPECT_EQ(metodo->descomprimir(&salida, &largo, comprimido.data(), n, false), -1);
    EXPECT_EQ(std::string(claro.begin(), claro.end()), std::string(datos.size(), '#'));
    largo = static_cast<int>(datos.size());
    ASSERT_EQ(metodo->descomprimir(&salida, &largo, comprimido.data(), n, false), 0);
    EXPECT_EQ(texto(salida, largo), datos);
  }
}

TEST_F(ComprimeTest, RefusesNegativeLengths) {
  const char* piezas[] = {"ab", "c"};
  // The lengths add up to 1, so a check of the total alone would let the -1 through; each piece
  // has to be checked.
  const int largos[] = {2, -1};
  for (char codigo : {'0', '1', '2'}) {
    SCOPED_TRACE(codigo);
    NUB::Compresion_i* metodo = pool_.obtener(codigo);
    char* salida = nullptr;
    int largo = 0;
    EXPECT_EQ(metodo->comprimir(&salida, &largo, "abc", -1, true), -1);
    EXPECT_EQ(metodo->comprimir(&salida, &largo, piezas, largos, 2, true), -1);
    EXPECT_EQ(metodo->descomprimir(&salida, &largo, "abc", -5, true), -1);
    EXPECT_EQ(salida, nullptr);
  }
}

TEST_F(ComprimeTest, FrontEndTracesAtLevel55) {
  codec_prueba::LogTemporal log(99);
  pool_.set_log(log.get());
  int largo = 3;
  Resultado comprimido(pool_.comprimir("abc", &largo, '1'));
  // Kept because the decompression below overwrites largo with the length of the clear text.
  const int largo_comprimido = largo;
  Resultado claro(pool_.descomprimir(comprimido.get(), &largo, '1'));
  // Taking the log away writes the LOGGING OFF line, so it comes before the file is read. It also
  // leaves pool_ without a pointer to a log that ends before the fixture does.
  pool_.set_log(nullptr);

  const std::string contenido = log.contenido();
  EXPECT_THAT(contenido, HasSubstr("==>LOGGING ON...\n"));
  EXPECT_THAT(contenido, HasSubstr("==>Comprime::comprimir=>codigo=1 len_in=3\n"));
  EXPECT_THAT(contenido,
              HasSubstr("==>Comprime::comprimir=>FIN, len_out=" + std::to_string(largo_comprimido) + "\n"));
  EXPECT_THAT(contenido, HasSubstr("==>Comprime::descomprimir=>codigo=1\n"));
  EXPECT_THAT(contenido, HasSubstr("==>Comprime::descomprimir=>FIN\n"));
  EXPECT_THAT(contenido, HasSubstr("==>LOGGING OFF...\n"));
  EXPECT_EQ(contenido.find("LOGGING ON"), contenido.rfind("LOGGING ON")) << "written once";

  // One below the level of the traces, so the same call as above must leave none of them.
  codec_prueba::LogTemporal silencioso(54);
  pool_.set_log(silencioso.get());
  largo = 3;
  Resultado otro(pool_.comprimir("abc", &largo, '1'));
  EXPECT_THAT(silencioso.contenido(), Not(HasSubstr("Comprime::")));
  pool_.set_log(nullptr);
}

}  // namespace
