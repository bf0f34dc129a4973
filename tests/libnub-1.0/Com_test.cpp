// Tests of the message channel above its transport: pieces, the header, the
// send stages and frames, and receiving with the peer's key requests. The
// transport is a recorder; what the channel enciphers and compresses is read
// back with OpenSSL and the system zlib.
#include "libnub-1.0/Com.h"

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <ace/Message_Block.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "libnub-1.0/Cifrado_i.h"
#include "libnub-1.0/canal_prueba.h"
#include "libnub-1.0/codec_prueba.h"
#include "libnub-1.0/huella.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Passed to the channel and to the OpenSSL check as its 32 text characters, so the tests that
// write the length as a literal 32 depend on this string keeping that size.
const std::string kClave = "00112233445566778899AABBCCDDEEFF";

// Records every frame the channel writes (with the header as it stood) and
// plays back scripted receptions and exchange results.
class ComEnMemoria : public NUB::Com {
 public:
  // `bandera` is header byte 3 and `largo_cabecera` is bytes 4 and 5 read high byte first. Both
  // are taken at the moment of the write, because the channel rewrites the same header for the
  // next frame.
  struct Trama {
    std::string datos;
    int limite;
    char bandera;
    int largo_cabecera;
  };
  // `rc` is what the transport call returns and is independent of the payload size: a script may
  // return 6 while handing over 5 bytes, which shows that the channel takes its length from the
  // output argument.
  struct Recepcion {
    int rc;
    std::string cabecera;  // 6 bytes copied into the channel, or empty
    std::string datos;
    bool nulo = false;  // hand no buffer back
  };
  // `nulo` keeps apart an exchange started with no data, as the client role does, from one given a
  // peer message that happens to be empty.
  struct Intercambio {
    int modo;
    bool nulo;
    std::string datos;
  };

  // The name is the prefix of each log line the tests expect, so changing it breaks every literal
  // that begins with "Prueba1 Com::".
  explicit ComEnMemoria(int rol = CLIENTE) : Com(rol) { set_nombre("Prueba1"); }

  // A write either takes the whole frame or fails with `rc_fallo`; partial writes are not
  // simulated.
  int enviar_(const char* datos, int largo, int limite) override {
    // The frame is recorded before the failure check, so a failed write also counts in `tramas`. A
    // null pointer becomes an empty string, since building a std::string from null is undefined.
    tramas.push_back({datos != nullptr ? std::string(datos, static_cast<size_t>(largo)) : std::string(),
                      limite, static_cast<char>(cabecera()[3]), (cabecera()[4] << 8) | cabecera()[5]});
    // The size is already at least 1 here, so `fallar_en` counts frames from 1 and its default of
    // 0 matches none.
    if (static_cast<int>(tramas.size()) == fallar_en) return rc_fallo;
    return largo;
  }

  int recibir_(char** salida, int* largo, int /*limite*/) override {
    // An exhausted script reads as a transport error, so a channel that keeps waiting after a key
    // request ends with -1 instead of looping forever.
    if (recepciones.empty()) return -1;
    const Recepcion r = recepciones.front();
    recepciones.pop_front();
    // An entry without a full header leaves the channel's header as it was, as when the transport
    // fails before reading one.
    if (r.cabecera.size() == kLargoCabecera)
      set_cabecera(reinterpret_cast<const unsigned char*>(r.cabecera.data()));
    // With `nulo` set, the positive result is returned but the outputs stay untouched. An empty
    // payload is different: new char[0] still yields a non-null pointer, so the channel can tell a
    // message of 0 bytes from no buffer.
    if (r.rc > 0 && !r.nulo) {
      *salida = new char[r.datos.size()];
      std::memcpy(*salida, r.datos.data(), r.datos.size());
      *largo = static_cast<int>(r.datos.size());
    }
    return r.rc;
  }

  int intercambio_claves(int modo, const char* datos, int largo) override {
    // Recorded before the outcome is decided, so failed exchanges are counted too.
    intercambios.push_back({modo, datos == nullptr, codec_prueba::texto(datos, largo)});
    if (rc_intercambio == 0 && !clave.empty()) {
      // The key goes into the cipher selected by the header's current code, so that code must be
      // set before the send that triggers the exchange. Tests that leave `clave` empty get a
      // successful exchange that installs nothing.
      pool_cifrado().obtener(modocifrado())->set_clave(clave.data(), static_cast<int>(clave.size()), 0);
    }
    return rc_intercambio;
  }

  // Joins the frames in write order. This equals the message only where no compression or cipher
  // was applied; otherwise the result has to be decoded as one stream, because frames cut it at
  // arbitrary points.
  std::string enviado() const {
    std::string todo;
    for (const Trama& t : tramas) todo += t.datos;
    return todo;
  }

  std::vector<Trama> tramas;
  // Number of the frame whose write fails, or 0 for none.
  int fallar_en = 0;
  int rc_fallo = -1;
  std::deque<Recepcion> recepciones;
  std::vector<Intercambio> intercambios;
  int rc_intercambio = 0;
  std::string clave;  // what a successful exchange leaves in the cipher
};

// The six ways to give pieces, each fed "abcdef" then "XYZ".
enum Forma { kDato, kDatoPares, kDatoBloques, kPuntero, kPunteroPares, kPunteroBloques };

// The strings are taken by reference because the pointer forms keep addresses inside them: the
// caller must keep both alive, and must not resize them, until the message has been sent.
void dar_piezas(ComEnMemoria& com, Forma forma, std::string& uno, std::string& dos) {
  const NUB::Com::Par pares[] = {{static_cast<int>(uno.size()), uno.data()},
                                 {static_cast<int>(dos.size()), dos.data()}};
  ACE_Message_Block b1(uno.data(), uno.size());
  ACE_Message_Block b2(dos.data(), dos.size());
  // A block built over existing memory starts with its write pointer at the base, so it has no
  // readable bytes until the pointer is advanced by the size of the data.
  b1.wr_ptr(uno.size());
  b2.wr_ptr(dos.size());
  // The blocks are locals, and the callers read and send the pieces after this function returns.
  // The channel must therefore hold the data addresses or copies, not the blocks themselves.
  b1.cont(&b2);
  switch (forma) {
    case kDato:
      // The last argument tells whether the piece continues the message: false discards the
      // earlier pieces and starts anew, true appends. The pair and block forms give both pieces in
      // one call, so they pass false once.
      ASSERT_EQ(com.set_dato(uno.data(), static_cast<int>(uno.size()), false), 0);
      ASSERT_EQ(com.set_dato(dos.data(), static_cast<int>(dos.size()), true), 0);
      break;
    case kPuntero:
      ASSERT_EQ(com.set_puntero(uno.data(), static_cast<int>(uno.size()), false), 0);
      ASSERT_EQ(com.set_puntero(dos.data(), static_cast<int>(dos.size()), true), 0);
      break;
    case kDatoPares:
      ASSERT_EQ(com.set_dato(pares, 2, false), 0);
      break;
    case kPunteroPares:
      ASSERT_EQ(com.set_puntero(pares, 2, false), 0);
      break;
    case kDatoBloques:
      ASSERT_EQ(com.set_dato(&b1, false), 0);
      break;
    case kPunteroBloques:
      ASSERT_EQ(com.set_puntero(&b1, false), 0);
      break;
  }
  b1.cont(nullptr);
}

TEST(ComPiezasTest, EveryFormCopiesOrRefersAndCountsTheWholeMessage) {
  const struct {
    const char* nombre;
    Forma forma;
    bool copia;
  } kCasos[] = {
      {"set_dato", kDato, true},
      {"set_dato pairs", kDatoPares, true},
      {"set_dato blocks", kDatoBloques, true},
      {"set_puntero", kPuntero, false},
      {"set_puntero pairs", kPunteroPares, false},
      {"set_puntero blocks", kPunteroBloques, false},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    ComEnMemoria com;
    // A leftover piece that each form must replace. If it survived, index 0 would read "previo"
    // and the total would be 15 instead of 9.
    com.set_dato("previo", 6, false);
    std::string uno = "abcdef";
    std::string dos = "XYZ";
    dar_piezas(com, c.forma, uno, dos);

    EXPECT_EQ(codec_prueba::texto(com.get_dato(0), 6), "abcdef");
    EXPECT_EQ(codec_prueba::texto(com.get_dato(1), 3), "XYZ");
    // Any valid index gives the length of the whole message, 6 + 3 = 9, and not that of the piece.
    // An index past the last piece gives -1.
    EXPECT_EQ(com.get_longitud(0), 9);
    EXPECT_EQ(com.get_longitud(1), 9);
    EXPECT_EQ(com.get_longitud(2), -1);
    EXPECT_EQ(com.get_dato(2), nullptr);

    // Changing the source after the call separates the two families: a copy still begins with 'a',
    // while a reference shows '!' and also sends it.
    uno[0] = '!';
    EXPECT_EQ(com.get_dato(0)[0], c.copia ? 'a' : '!');
    EXPECT_EQ(com.get_dato(0) == uno.data(), !c.copia);
    ASSERT_EQ(com.enviar(1, 0), 9);
    EXPECT_EQ(com.enviado(), (c.copia ? "abcdef" : "!bcdef") + std::string("XYZ"));
  }
}

TEST(ComPiezasTest, BlocksGiveOnlyTheirReadableBytes) {
  ComEnMemoria com;
  ACE_Message_Block b1(64);
  ACE_Message_Block b2(64);
  b1.copy("#abc", 4);
  // Skipping the '#' leaves 3 readable bytes of the 4 written and of the 64 allocated, so with the
  // 2 of the second block the message has 5.
  b1.rd_ptr(1);
  b2.copy("de", 2);
  b1.cont(&b2);
  ASSERT_EQ(com.set_puntero(&b1, false), 0);
  EXPECT_EQ(com.get_longitud(0), 5);
  ASSERT_EQ(com.enviar(1, 0), 5);
  EXPECT_EQ(com.enviado(), "abcde");
  b1.cont(nullptr);
}

TEST(ComPiezasTest, NewMessageResetsTheCodesAndAContinuationKeepsThem) {
  ComEnMemoria com;
  com.set_compresion('1');
  com.set_cifrado('3');
  // A continuation is accepted even with no message begun, and it leaves the codes set above
  // alone.
  ASSERT_EQ(com.set_dato("a", 1, true), 0);
  EXPECT_EQ(com.compresion(), '1');
  EXPECT_EQ(com.modocifrado(), '3');
  ASSERT_EQ(com.set_puntero("b", 1, false), 0);
  // The explicit length of 6 is needed because the last two header bytes are zero and would end a
  // C string early.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(com.cabecera()), 6), std::string("3000\0\0", 6));
  // A length of 1 shows that the new message also dropped the earlier "a"; keeping it would give
  // 2.
  EXPECT_EQ(com.get_longitud(0), 1);
  com.clean();
  EXPECT_EQ(com.get_longitud(0), -1);
}

TEST(ComPiezasTest, InvalidPiecesAreRefusedWhole) {
  ComEnMemoria com;
  ASSERT_EQ(com.set_dato("ok", 2, false), 0);
  EXPECT_EQ(com.set_dato("x", -1, true), -1);
  // The cast picks the overload taking raw bytes; a bare nullptr would also fit the overloads for
  // pairs and blocks.
  EXPECT_EQ(com.set_puntero(static_cast<const void*>(nullptr), 5, true), -1);
  // The first pair is valid and the second is not. Refusing the whole list means "abc" must not
  // stay behind, which the unchanged length of 2 below confirms.
  const NUB::Com::Par pares[] = {{3, "abc"}, {2, nullptr}};
  EXPECT_EQ(com.set_dato(pares, 2, true), -1);
  EXPECT_EQ(com.set_puntero(pares, 2, true), -1);
  EXPECT_EQ(com.get_longitud(0), 2);
  EXPECT_EQ(com.get_dato(1), nullptr);
  EXPECT_EQ(com.set_puntero(static_cast<const void*>(nullptr), 0, true), 0);  // an empty piece is a piece
  EXPECT_EQ(com.get_longitud(1), 2);
}

// The limit follows from the two length bytes of the header, whose largest value is 65535. Flag
// '2' marks a frame with more to follow and '0' the last one, so 100000 bytes go as 65535 with '2'
// and 34465 with '0'.
TEST(ComEnviarTest, MessagesAreCutIntoFramesOfAtMost65535) {
  const struct {
    const char* nombre;
    int largo;
    int piezas;
    std::vector<int> tramas;
    std::string banderas;
  } kCasos[] = {
      {"no pieces", 0, 0, {0}, "0"},
      {"one empty piece", 0, 1, {0}, "0"},
      {"one byte", 1, 1, {1}, "0"},
      {"exactly one frame", 65535, 1, {65535}, "0"},
      {"one byte over", 65536, 3, {65535, 1}, "20"},
      {"100000 bytes", 100000, 1, {65535, 34465}, "20"},
      {"three full frames", 3 * 65535, 3, {65535, 65535, 65535}, "220"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    const std::string mensaje = codec_prueba::aleatorios(static_cast<size_t>(c.largo));
    ComEnMemoria com;
    com.clean();
    // The last piece takes the remainder: 65536 bytes split into 21845, 21845 and 21846. The frame
    // boundary then falls inside the third piece, so frames must be cut over the joined message
    // and not piece by piece. Mixing a copied piece with referred ones also checks that both kinds
    // join in order.
    const int tercio = c.largo / 3;
    if (c.piezas == 1) com.set_puntero(mensaje.data(), c.largo, false);
    if (c.piezas == 3) {
      com.set_dato(mensaje.data(), tercio, false);
      com.set_puntero(mensaje.data() + tercio, tercio, true);
      com.set_puntero(mensaje.data() + 2 * tercio, c.largo - 2 * tercio, true);
    }
    EXPECT_EQ(com.enviar(1, 7), c.largo);
    ASSERT_EQ(com.tramas.size(), c.tramas.size());
    for (size_t i = 0; i < c.tramas.size(); ++i) {
      EXPECT_EQ(static_cast<int>(com.tramas[i].datos.size()), c.tramas[i]);
      EXPECT_EQ(com.tramas[i].largo_cabecera, c.tramas[i]);
      EXPECT_EQ(com.tramas[i].bandera, c.banderas[i]);
      EXPECT_EQ(com.tramas[i].limite, 7);
    }
    // Compared inside EXPECT_TRUE so that a failure does not print tens of thousands of binary
    // bytes.
    EXPECT_TRUE(com.enviado() == mensaje);
    // After sending, the header still describes the last frame, not the whole message.
    EXPECT_EQ(com.cabecera()[3], '0');
    EXPECT_EQ((com.cabecera()[4] << 8) | com.cabecera()[5], c.tramas.back());
    EXPECT_EQ(com.get_longitud(0), c.piezas == 0 ? -1 : c.largo);  // pieces stay after sending
  }
}

TEST(ComEnviarTest, ModeZeroCompressesAndEnciphersWithTheHeaderCodes) {
  // Records that compress, then random bytes that do not: more than one
  // frame even after compression.
  const std::string uno = codec_prueba::registros_ebcdic(50000);
  // Random bytes do not shrink under zlib, so these 80000 alone exceed 65535 and force a second
  // frame in the compressed rows as well.
  const std::string dos = codec_prueba::aleatorios(80000);
  const std::string datos = uno + dos;
  const struct {
    int modo;
    char compresion;
    char cifrado;
    bool comprime;
    bool cifra;
  } kCasos[] = {
      {0, '1', '3', true, true},
      {0, '1', '0', true, false},
      {0, '0', '3', false, true},
      {1, '1', '3', false, false},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(testing::Message() << "mode " << c.modo << " codes " << c.compresion << c.cifrado);
    ComEnMemoria com;
    // The key is stored beforehand, so no row needs an exchange, as the last check of the loop
    // confirms.
    com.set_clave_cifrado(kClave.data(), static_cast<int>(kClave.size()), '3');
    com.set_puntero(uno.data(), static_cast<int>(uno.size()), false);
    com.set_puntero(dos.data(), static_cast<int>(dos.size()), true);
    // The codes come after the pieces because starting a new message resets both to '0'; set
    // earlier, they would be lost and the data would go out plain.
    com.set_compresion(c.compresion);
    com.set_cifrado(c.cifrado);
    const int rc = com.enviar(c.modo, 0);
    std::string bytes = com.enviado();
    // The result counts the bytes written after both stages, not the length of the original
    // message.
    EXPECT_EQ(rc, static_cast<int>(bytes.size()));
    EXPECT_GT(com.tramas.size(), 1u);
    // Decoding runs in reverse of sending: the cipher comes off first and the result is then
    // inflated. The whole stream is decoded at once, since the stages run before the cut into
    // frames. The input is passed as a copy because the output goes to the same string.
    if (c.cifra) {
      ASSERT_TRUE(codec_prueba::aes_sistema(false, kClave, std::string(bytes), &bytes));
    }
    if (c.comprime) {
      ASSERT_TRUE(codec_prueba::inflar_sistema(std::string(bytes), codec_prueba::kZlib, &bytes));
    }
    EXPECT_TRUE(bytes == datos);
    EXPECT_TRUE(com.intercambios.empty());
  }
}

TEST(ComEnviarTest, MissingKeyRunsOneClientExchangeBeforeAnythingIsSent) {
  ComEnMemoria com;
  com.clave = kClave;
  com.set_dato("x", 1, false);
  com.set_cifrado('3');

  com.rc_intercambio = -1;
  // Mode 1 does not encipher, yet a header code naming a cipher with no key still demands the
  // exchange, and its failure ends the send before the first frame.
  EXPECT_EQ(com.enviar(1, 0), -1);
  EXPECT_TRUE(com.tramas.empty());
  EXPECT_FALSE(com.hubo_intercambio());
  ASSERT_EQ(com.intercambios.size(), 1u);
  EXPECT_EQ(com.intercambios[0].modo, NUB::Com::CLIENTE);
  // The client side starts the exchange itself, so it has no peer message to pass.
  EXPECT_TRUE(com.intercambios[0].nulo);

  com.rc_intercambio = 0;  // the next send tries again
  EXPECT_EQ(com.enviar(1, 0), 1);
  EXPECT_EQ(com.intercambios.size(), 2u);
  EXPECT_TRUE(com.hubo_intercambio());
  // One byte becomes 16 because the cipher pads to a full block. The fake left the key in the
  // cipher during the previous send, so the exchange count stays at 2.
  EXPECT_EQ(com.enviar(0, 0), 16);  // enciphered under the exchanged key
  EXPECT_EQ(com.intercambios.size(), 2u);

  ComEnMemoria nulo;  // the null cipher never asks for a key
  nulo.set_dato("x", 1, false);
  EXPECT_EQ(nulo.enviar(0, 0), 1);
  ComEnMemoria con_clave;  // nor does a cipher whose key was stored
  con_clave.set_clave_cifrado(kClave.data(), 32, '3');
  con_clave.set_dato("x", 1, false);
  con_clave.set_cifrado('3');
  EXPECT_EQ(con_clave.enviar(0, 0), 16);
  EXPECT_TRUE(nulo.intercambios.empty());
  EXPECT_TRUE(con_clave.intercambios.empty());
  EXPECT_FALSE(nulo.hubo_intercambio());
  EXPECT_FALSE(con_clave.hubo_intercambio());
}

TEST(ComEnviarTest, FailuresStopTheMessage) {
  // Long enough for four frames, three of 65535 and one of 3395, so a failure on frame 1 or 2
  // leaves frames that must not be attempted.
  const std::string mensaje = codec_prueba::aleatorios(200000);
  const struct {
    const char* nombre;
    int fallar_en;
    int rc_fallo;
    int tramas;
  } kEscrituras[] = {
      {"write error on frame 2", 2, -1, 2},
      {"peer closed on frame 1", 1, 0, 1},
  };
  for (const auto& c : kEscrituras) {
    SCOPED_TRACE(c.nombre);
    ComEnMemoria com;
    com.fallar_en = c.fallar_en;
    com.rc_fallo = c.rc_fallo;
    com.set_puntero(mensaje.data(), static_cast<int>(mensaje.size()), false);
    // The transport's own result is returned, even when an earlier frame was already written: a
    // failure on frame 2 gives -1, not 65535.
    EXPECT_EQ(com.enviar(1, 0), c.rc_fallo);
    EXPECT_EQ(static_cast<int>(com.tramas.size()), c.tramas);
  }

  // A stage that fails leaves an empty message: one empty frame, result 0,
  // and no block of bare padding when a cipher follows the failed stage.
  const struct {
    const char* nombre;
    int modo;
    char compresion;
    char cifrado;
    int rc;
  } kEtapas[] = {
      {"unknown compression", 0, '9', '0', 0}, {"unknown compression then AES", 0, '9', '3', 0},
      {"unknown cipher", 0, '0', '7', 0},      {"unknown cipher in mode 1", 1, '0', '7', 5},
      {"unknown mode", 2, '0', '0', -1},
  };
  // Mode 1 skips the stages, so the unknown cipher there does no harm and the 5 bytes go out as
  // given. In mode 0 the same code fails its stage. An unknown mode is refused before any frame is
  // written.
  for (const auto& c : kEtapas) {
    SCOPED_TRACE(c.nombre);
    ComEnMemoria com;
    com.set_clave_cifrado(kClave.data(), 32, '3');
    com.set_dato("hola!", 5, false);
    com.set_compresion(c.compresion);
    com.set_cifrado(c.cifrado);
    EXPECT_EQ(com.enviar(c.modo, 0), c.rc);
    // The unknown cipher does not ask for a key either, and the AES row has its key stored.
    EXPECT_TRUE(com.intercambios.empty());
    if (c.rc == -1) {
      EXPECT_TRUE(com.tramas.empty());
    } else {
      ASSERT_EQ(com.tramas.size(), 1u);
      EXPECT_EQ(static_cast<int>(com.tramas[0].datos.size()), c.rc);
    }
  }
}

TEST(ComRecibirTest, PayloadIsHandedOverAsReceived) {
  ComEnMemoria com;
  // Header byte 1 carries the compression code, byte 2 the cipher code, byte 3 the flag and the
  // last two the length. The codes announce compressed, enciphered data, but "hello" must come
  // back untouched: receiving does not undo either stage.
  com.recepciones.push_back({6, std::string("3130\0\x05", 6), "hello"});
  EXPECT_EQ(com.recibir(3), 5);
  EXPECT_EQ(codec_prueba::texto(com.get_dato(0), 5), "hello");
  EXPECT_EQ(com.get_longitud(0), 5);
  EXPECT_EQ(com.get_longitud(1), -1);
  EXPECT_EQ(com.get_dato(1), nullptr);
  EXPECT_EQ(com.compresion(), '1');  // the received header stays, codes and all
  EXPECT_EQ(com.modocifrado(), '3');

  // A second receive on the same channel replaces the earlier piece, so the length drops from 5 to
  // 0.
  com.recepciones.push_back({6, std::string("3000\0\0", 6), ""});
  EXPECT_EQ(com.recibir(3), 0);  // an empty message is a piece of 0 bytes
  EXPECT_EQ(com.get_longitud(0), 0);
}

TEST(ComRecibirTest, KeyRequestIsAnsweredAsServiceThenTheWaitGoesOn) {
  ComEnMemoria com;
  // Flag '1' in header byte 3 marks a key request. Its payload goes to the exchange and must not
  // show up as a received piece; the frame after it, with flag '0', is what the call returns.
  com.recepciones.push_back({6, std::string("3031\0\x06", 6), "PUBKEY"});
  com.recepciones.push_back({6, std::string("3030\0\x04", 6), "data"});
  EXPECT_EQ(com.recibir(3), 4);
  ASSERT_EQ(com.intercambios.size(), 1u);
  EXPECT_EQ(com.intercambios[0].modo, NUB::Com::SERVICIO);
  EXPECT_EQ(com.intercambios[0].datos, "PUBKEY");
  EXPECT_TRUE(com.hubo_intercambio());
  EXPECT_EQ(codec_prueba::texto(com.get_dato(0), 4), "data");

  ComEnMemoria fallido;
  fallido.rc_intercambio = -1;
  fallido.recepciones.push_back({6, std::string("3031\0\x06", 6), "PUBKEY"});
  fallido.recepciones.push_back({6, std::string("3030\0\x04", 6), "data"});
  EXPECT_EQ(fallido.recibir(3), -1);
  EXPECT_FALSE(fallido.hubo_intercambio());
  // The data frame remains in the script, so a failed exchange ends the receive at once instead of
  // reading on.
  EXPECT_EQ(fallido.recepciones.size(), 1u);
}

// A peer cannot make one receive answer key requests without end, nor hand
// the exchange a key message of any size: past either cap the receive fails
// with a level-0 line, and the refused message reaches no exchange.
TEST(ComRecibirTest, KeyRequestsBeyondTheCapsAreRefusedWithALevelZeroLine) {
  const size_t kTope = NUB::Com::kMaxMensajeClave;
  // Inside this test the name hides the file-level key: here it is a small key request to be
  // repeated.
  const ComEnMemoria::Recepcion kClave = {6, std::string("3031\0\x06", 6), "PUBKEY"};
  const ComEnMemoria::Recepcion kDatos = {6, std::string("3030\0\x04", 6), "data"};
  // The header's length bytes stay zero because 65537 does not fit in 16 bits. The cap is
  // therefore checked on the length handed over by the transport.
  const auto clave_de = [](size_t largo) {
    return ComEnMemoria::Recepcion{6, std::string("3031\0\0", 6), std::string(largo, 'K')};
  };
  const struct {
    const char* nombre;
    std::vector<ComEnMemoria::Recepcion> recepciones;
    int rc;
    size_t intercambios;
    const char* linea;  // or null: no error line
  } kCasos[] = {
      {"a key message of 64 KiB", {clave_de(kTope), kDatos}, 4, 1, nullptr},
      {"one byte more",
       {clave_de(kTope + 1), kDatos},
       -1,
       0,
       "Prueba1 Com::recibir() ERROR mensaje de clave de 65537 bytes excede 65536\n"},
      {"four requests", {kClave, kClave, kClave, kClave, kDatos}, 4, 4, nullptr},
      {"a fifth request",
       {kClave, kClave, kClave, kClave, kClave, kDatos},
       -1,
       4,
       "Prueba1 Com::recibir() ERROR intercambio de clave numero 5 excede 4\n"},
  };
  // Both caps are inclusive: 65536 bytes and four requests still pass. An oversized message is
  // refused before its exchange, giving 0 exchanges, while the fifth request fails after four were
  // answered.
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    // A fresh log for each row, since a line left by an earlier row would break the check that
    // successful rows log no error.
    codec_prueba::LogTemporal log(0);
    ComEnMemoria com;
    com.set_log(log.get());
    com.recepciones.assign(c.recepciones.begin(), c.recepciones.end());
    EXPECT_EQ(com.recibir(1), c.rc);
    EXPECT_EQ(com.intercambios.size(), c.intercambios);
    if (c.linea != nullptr) {
      EXPECT_EQ(com.recepciones.size(), 1u);  // the data behind is left unread
      EXPECT_EQ(com.get_dato(0), nullptr);
      EXPECT_THAT(log.contenido(), HasSubstr(c.linea));
    } else {
      EXPECT_THAT(log.contenido(), Not(HasSubstr("ERROR")));
      // The cap counts per receive: the next one answers as many again.
      com.recepciones.assign(c.recepciones.begin(), c.recepciones.end());
      EXPECT_EQ(com.recibir(1), c.rc);
      EXPECT_EQ(com.intercambios.size(), 2 * c.intercambios);
    }
    com.set_log(nullptr);
  }
}

TEST(ComRecibirTest, TransportFailuresArePassedOnWithALevelZeroLine) {
  // One log serves all rows; this works because each row expects a different line, so none can be
  // satisfied by an earlier one.
  codec_prueba::LogTemporal log(0);
  const struct {
    const char* nombre;
    ComEnMemoria::Recepcion recepcion;
    int rc;
    const char* linea;
  } kCasos[] = {
      {"peer closed", {0, "", ""}, 0, "Prueba1 Com::recibir() ERROR RC=0\n"},
      {"error", {-1, "", ""}, -1, "Prueba1 Com::recibir() ERROR RC=-1\n"},
      {"no buffer",
       {6, std::string("3000\0\0", 6), "", true},
       -1,
       "Prueba1 Com::recibir() ERROR EN DESCOMPRESION\n"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    ComEnMemoria com;
    com.set_log(log.get());
    com.recepciones.push_back(c.recepcion);
    // In the last row the transport reports success but gives no buffer, so the channel must turn
    // the positive result into -1 instead of passing it on.
    EXPECT_EQ(com.recibir(1), c.rc);
    EXPECT_EQ(com.get_dato(0), nullptr);
    EXPECT_THAT(log.contenido(), HasSubstr(c.linea));
    com.set_log(nullptr);
  }
}

// The lines of `texto` contain `partes` one after another, in this order.
void en_orden(const std::string& texto, const std::vector<std::string>& partes) {
  size_t desde = 0;
  for (const std::string& p : partes) {
    // Other lines may stand between the expected ones; only their relative order is checked.
    const size_t donde = texto.find(p, desde);
    ASSERT_NE(donde, std::string::npos) << "missing after offset " << desde << ": " << p;
    // Moving past the match means that a text listed twice must also occur twice.
    desde = donde + p.size();
  }
}

TEST(ComLogTest, SendTracesAtLevel75AndNothingBelow) {
  const std::string mensaje = codec_prueba::aleatorios(100000);
  for (int nivel : {75, 74}) {
    SCOPED_TRACE(nivel);
    codec_prueba::LogTemporal log(nivel);
    {
      // The channel lives in an inner scope so that its destructor runs while the log is open and
      // its closing lines are in the text read below.
      ComEnMemoria com;
      com.set_log(log.get());
      // The frame boundary at 65535 falls inside the second pair. The traced ENVIADO value is a
      // running total, 65535 and then 100000, and RESTANTE is what is left of the 100000.
      const NUB::Com::Par pares[] = {{60000, mensaje.data()}, {40000, mensaje.data() + 60000}};
      com.set_puntero(pares, 2, false);
      com.enviar(1, 0);
    }
    const std::string texto = log.contenido();
    if (nivel == 74) {
      EXPECT_THAT(texto, Not(HasSubstr("Com::")));
      continue;
    }
    en_orden(texto, {
                        "Prueba1 Com::set_puntero(len=2, cont=0)\n",
                        "Prueba1 Com::clean() size=0\n",
                        "Prueba1 Com::clean() header => init\n",
                        "Prueba1 Com::clean() header=>init=>OK\n",
                        "Prueba1 Com::enviar()\n",
                        "Prueba1 Com::enviar() hubo_intercambio_=0, modocifrado()=0, requiere-clave()=0\n",
                        "Prueba1 Com::enviar()=>LONG ENTRADA=100000 => COMPRESION => LONG =100000\n",
                        "Prueba1 Com::enviar() ENVIADO=65535 RESTANTE=34465 TOTAL=100000\n",
                        "Prueba1 Com::enviar() ENVIADO=100000 RESTANTE=0 TOTAL=100000\n",
                        "Prueba1 Com::enviar() RC=100000\n",
                        "Prueba1 Com::~Com ...\n",
                        "Prueba1 Com::clean() size=2\n",
                        "Prueba1 Com::~Com=>OK\n",
                    });
    EXPECT_THAT(texto, Not(HasSubstr("YA EFECTUADO")));  // level 95
  }
}

TEST(ComLogTest, CipherKeyShowsAsItsFingerprintOnly) {
  // A very verbose level, so that traces well above the usual ones are also searched for the key.
  codec_prueba::LogTemporal log(400);
  ComEnMemoria com;
  com.set_log(log.get());
  com.set_clave_cifrado(kClave.data(), 32, '3');
  const std::string datos = codec_prueba::registros_ebcdic(2000);
  com.set_puntero(datos.data(), static_cast<int>(datos.size()), false);
  com.set_compresion('1');
  com.set_cifrado('3');
  ASSERT_GT(com.enviar(0, 0), 0);
  com.set_log(nullptr);
  const std::string texto = log.contenido();
  en_orden(texto, {"Prueba1 Com::enviar()=>CLAVE\n",
                   "Prueba1 clave " + NUB::huella_clave(kClave.data(), kClave.size()) + "\n"});
  // The probe is eight characters from the middle of the key, so even a partly printed key can be
  // caught, not just the full text.
  codec_prueba::sin_muestra(texto, kClave.substr(8, 8));
}

}  // namespace
