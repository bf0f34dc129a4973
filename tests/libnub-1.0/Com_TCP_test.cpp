// Tests of the message channel over loopback TCP: what goes on the wire,
// how frames are assembled, time limits, and the RSA key exchange between
// two channels, against an independent (OpenSSL) peer and in several
// threads at once.
#include "libnub-1.0/Com_TCP.h"

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "libnub-1.0/Cifrado_i.h"
#include "libnub-1.0/canal_prueba.h"
#include "libnub-1.0/codec_prueba.h"
#include "libnub-1.0/huella.h"

namespace {

using canal_prueba::ParTcp;
using canal_prueba::trama;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using Reloj = std::chrono::steady_clock;

// Counts occurrences that do not overlap, since each search resumes after the whole match. The
// part must not be empty: the position would then never advance.
int contar(const std::string& texto, const std::string& parte) {
  int n = 0;
  for (size_t p = texto.find(parte); p != std::string::npos; p = texto.find(parte, p + parte.size())) ++n;
  return n;
}

// Gives the key in slot 0 of the channel's cipher, or an empty string when there is none. It
// relies on the length being 0 whenever the pointer is null. The result is a copy, so it can be
// compared after the channel has changed.
std::string clave_de(NUB::Com& canal, char codigo) {
  NUB::Cifrado_i* cifrado = canal.pool_cifrado().obtener(codigo);
  return std::string(cifrado->get_clave(0) ? cifrado->get_clave(0) : "",
                     static_cast<size_t>(cifrado->get_largo(0)));
}

// The same for the key the channel itself keeps, which the tests compare with the one in the
// cipher pool.
std::string clave_canal(const NUB::Com& canal) {
  return std::string(canal.clave_canal() ? canal.clave_canal() : "",
                     static_cast<size_t>(canal.largo_clave_canal()));
}

// The stream and the log are handed over as plain pointers and remain the caller's, so both must
// outlive the use the channel makes of them. The tests therefore declare the ParTcp and the log
// before the channel.
std::unique_ptr<NUB::Com_TCP> crear_canal(int rol, ACE_SOCK_Stream& stream, const char* nombre,
                                          NUB::nubLog* log, int limite = NUB::Com_TCP::kLimiteIntercambio) {
  std::unique_ptr<NUB::Com_TCP> canal(new NUB::Com_TCP(rol, limite));
  canal->set_stream(&stream);
  canal->set_nombre(nombre);
  canal->set_log(log);
  return canal;
}

// ---------------------------------------------------------------------------
// Frames

TEST(ComTcpTramasTest, SendWritesOnlyThePayloadOfEachFrame) {
  // A frame carries at most 65535 bytes. 100000 bytes go as 65535 + 34465, with a line about the
  // remainder between the two, while exactly 65535 fit in one frame. An empty message still goes
  // through one frame of length 0.
  const struct {
    const char* nombre;
    int largo;
    std::vector<std::string> lineas;
  } kCasos[] = {
      {"100000 bytes",
       100000,
       {"Emisor1 Com_TCP::enviar_(header=6 + len=65535)\n", "Emisor1 Com_TCP::enviar_(enviados=65535)\n",
        "Emisor1 Com::enviar() ENVIADO=65535 RESTANTE=34465 TOTAL=100000\n",
        "Emisor1 Com_TCP::enviar_(header=6 + len=34465)\n", "Emisor1 Com_TCP::enviar_(enviados=34465)\n"}},
      {"65535 bytes", 65535, {"Emisor1 Com_TCP::enviar_(header=6 + len=65535)\n"}},
      {"empty",
       0,
       {"Emisor1 Com_TCP::enviar_(header=6 + len=0)\n", "Emisor1 Com_TCP::enviar_(enviados=0)\n"}},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    ParTcp par;
    codec_prueba::LogTemporal log(75);
    auto emisor = crear_canal(NUB::Com::CLIENTE, par.cliente(), "Emisor1", log.get());
    const std::string mensaje = codec_prueba::aleatorios(static_cast<size_t>(c.largo));
    std::string recibido;
    // Reading runs in its own thread because a large message may not fit in the socket buffers,
    // and enviar would then wait for a reader. One byte more than the message is asked for, to
    // take in the marker.
    std::thread lector([&] { recibido = canal_prueba::leer(par.servidor(), mensaje.size() + 1); });

    emisor->set_puntero(mensaje.data(), c.largo, false);
    EXPECT_EQ(emisor->enviar(1, 5), c.largo);
    // A marker right after the message: nothing else went out before it.
    EXPECT_TRUE(canal_prueba::escribir(par.cliente(), "Z"));
    lector.join();
    // Compared inside EXPECT_TRUE so that a failure does not print 100000 random bytes.
    EXPECT_TRUE(recibido == mensaje + "Z");
    // The channel still holds the header of the last frame, whose fourth byte is the flag: '0'
    // ends an ordinary message.
    EXPECT_EQ(emisor->cabecera()[3], '0');
    const std::string texto = log.contenido();
    size_t desde = 0;
    for (const std::string& linea : c.lineas) {
      // Each search starts where the previous line was found, so the lines must appear in this
      // order and not merely be present.
      desde = texto.find(linea, desde);
      EXPECT_NE(desde, std::string::npos) << linea;
    }
    emisor->set_log(nullptr);
  }
}

TEST(ComTcpTramasTest, ReceiveAssemblesTheFramesOfOneMessage) {
  const std::string a = codec_prueba::aleatorios(65535, 1);
  const std::string b = codec_prueba::aleatorios(65535, 2);
  const std::string c100 = codec_prueba::aleatorios(100, 3);
  const std::string d = codec_prueba::aleatorios(1000, 4);
  enum Fin { kMensaje, kCerrado, kError };
  // The ways a read can end. They differ in the return code: above 0 for a message, 0 when the
  // peer closes before the message is complete, and -1 for an error such as a message over the
  // limit.
  const struct {
    const char* nombre;
    std::string cable;
    bool cerrar;
    int maximo;  // 0: the default
    Fin fin;
    std::string mensaje;
    // Frames gathered into a larger message are copied and released, one line each. A frame that
    // is the whole message is handed over as it is. An empty first frame leaves nothing gathered,
    // so "abcde" after it is still handed over without a copy.
    int liberados;   // "liberar=1" lines
    int entregados;  // "liberar=0" lines
  } kCasos[] = {
      {"frames with flag 2", trama('2', a) + trama('2', b) + trama('0', c100), false, 0, kMensaje,
       a + b + c100, 3, 0},
      {"single frame, no copy", trama('0', d, '1', '3'), false, 0, kMensaje, d, 0, 1},
      {"zero-length last frame", trama('0', ""), false, 0, kMensaje, "", 0, 0},
      {"empty frame with flag 2 first", trama('2', "") + trama('0', "abcde"), false, 0, kMensaje, "abcde", 0,
       1},
      {"peer closes mid payload", trama('0', c100).substr(0, 56), true, 0, kCerrado, "", 0, 0},
      {"peer closes mid header", "303", true, 0, kCerrado, "", 0, 0},
      {"peer closes after a flag-2 frame", trama('2', c100), true, 0, kCerrado, "", 1, 0},
      {"message over the limit", trama('2', a) + trama('2', b) + trama('2', a) + trama('2', b), false, 200000,
       kError, "", 3, 0},
  };
  // In the limit case three frames make 196605 bytes, still under 200000, and the fourth would
  // bring the total to 262140. The read fails there, with the three earlier frames released. In
  // the case cut mid payload, 56 bytes are the 6 of the header and 50 of the 100 announced.
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    ParTcp par;
    codec_prueba::LogTemporal log(0);
    auto receptor = crear_canal(NUB::Com::CLIENTE, par.cliente(), "Receptor1", log.get());
    if (c.maximo > 0) receptor->set_max_mensaje(c.maximo);
    // Writes from another thread, since up to four large frames may fill the socket buffers before
    // the receiver has emptied them.
    std::thread escritor([&] {
      canal_prueba::escribir(par.servidor(), c.cable);
      // Closes just the writing side, which the receiver sees as the end of the stream once it has
      // read the bytes already sent.
      if (c.cerrar) par.servidor().close_writer();
    });

    // A pointer that is not null and a length of -7 are values no result would have, so the checks
    // below prove that a failed read resets both.
    char marca = 0;
    char* salida = &marca;
    int largo = -7;
    const int rc = receptor->recibir_(&salida, &largo, 5);
    // On success the area belongs to the caller. It is wrapped before the first ASSERT so that an
    // early return still frees it.
    std::unique_ptr<char[]> propia(rc > 0 ? salida : nullptr);
    par.cliente().close();  // a writer still pushing frames past the limit stops here
    escritor.join();

    switch (c.fin) {
      case kMensaje:
        // The code is not the message length: an empty message also gives a value above 0 and a
        // pointer that is not null, which tells it apart from a closed connection.
        EXPECT_GT(rc, 0);
        ASSERT_NE(salida, nullptr);
        EXPECT_EQ(largo, static_cast<int>(c.mensaje.size()));
        EXPECT_TRUE(std::string(salida, static_cast<size_t>(largo)) == c.mensaje);
        break;
      case kCerrado:
      case kError:
        EXPECT_EQ(rc, c.fin == kCerrado ? 0 : -1);
        EXPECT_EQ(salida, nullptr);
        EXPECT_EQ(largo, 0);
        break;
    }
    const std::string texto = log.contenido();
    EXPECT_EQ(contar(texto, "Receptor1 Com_TCP::recibir_ liberar=1\n"), c.liberados);
    EXPECT_EQ(contar(texto, "Receptor1 Com_TCP::recibir_ liberar=0\n"), c.entregados);
    receptor->set_log(nullptr);
  }
}

TEST(ComTcpTramasTest, ReceivedHeaderStaysInTheChannel) {
  ParTcp par;
  auto receptor = crear_canal(NUB::Com::CLIENTE, par.cliente(), "Receptor1", nullptr);
  // The header announces compression '1' and cipher '3' but the payload is plain text. Reading it
  // back unchanged shows that recibir stores what arrived and leaves the codes for later use.
  ASSERT_TRUE(canal_prueba::escribir(par.servidor(), trama('0', "datos", '1', '3')));
  EXPECT_EQ(receptor->recibir(5), 5);
  EXPECT_EQ(std::string(receptor->get_dato(0), 5), "datos");  // neither deciphered nor decompressed
  EXPECT_EQ(receptor->compresion(), '1');
  EXPECT_EQ(receptor->modocifrado(), '3');
  EXPECT_EQ(receptor->get_longitud(0), 5);
  // There is one datum, at index 0; asking for the length of another gives -1.
  EXPECT_EQ(receptor->get_longitud(1), -1);
}

TEST(ComTcpTramasTest, SilentPeerEndsTheReadAfterTheLimit) {
  ParTcp par;
  codec_prueba::LogTemporal log(0);
  auto receptor = crear_canal(NUB::Com::CLIENTE, par.cliente(), "Receptor1", log.get());
  char* salida = nullptr;
  int largo = 0;
  const auto inicio = Reloj::now();
  // The peer's socket stays open and sends nothing, so only the time limit of 1 second can end the
  // read. The check accepts 900 ms to allow for clock granularity.
  EXPECT_EQ(receptor->recibir_(&salida, &largo, 1), -1);
  EXPECT_GE(Reloj::now() - inicio, std::chrono::milliseconds(900));
  EXPECT_EQ(salida, nullptr);
  // The same silence through the public call, which passes the -1 on and adds its own line to the
  // log.
  EXPECT_EQ(receptor->recibir(1), -1);
  EXPECT_THAT(log.contenido(), HasSubstr("Receptor1 Com::recibir() ERROR RC=-1\n"));
  receptor->set_log(nullptr);
}

// ---------------------------------------------------------------------------
// Key exchange between two channels

class IntercambioTest : public ::testing::Test {
 protected:
  // The log level is a parameter so that a derived fixture can run the same exchange with more
  // detail.
  explicit IntercambioTest(int nivel = 100) : log_(nivel) {}

  void SetUp() override {
    // Both ends write to one log, and the names Cliente1 and Servidor1 tell their lines apart. The
    // role decides the part each plays: the client asks for a key and the service supplies it.
    cliente_ = crear_canal(NUB::Com::CLIENTE, par_.cliente(), "Cliente1", log_.get());
    servidor_ = crear_canal(NUB::Com::SERVICIO, par_.servidor(), "Servidor1", log_.get());
  }
  void TearDown() override {
    cliente_->set_log(nullptr);
    servidor_->set_log(nullptr);
  }

  // The service waits for one message; the client sends `carga` framed (so
  // the service can read it) in mode 1 with the cipher code it has.
  void enviar_y_recibir(const std::string& carga, char cifrado) {
    // Mode 1 puts only the payload on the wire, so the test adds the header itself. For a text of
    // 10 bytes enviar returns 16, and the service, which takes the header off, returns 10.
    const std::string mensaje = trama('0', carga);
    int rc_servidor = -2;
    // The service must already be waiting in another thread, because the client's enviar first
    // carries out the key exchange and blocks until it is answered. The same recibir call serves
    // the exchange and then returns the message.
    std::thread servicio([&] { rc_servidor = servidor_->recibir(30); });
    cliente_->set_puntero(mensaje.data(), static_cast<int>(mensaje.size()), false);
    cliente_->set_cifrado(cifrado);
    EXPECT_EQ(cliente_->enviar(1, 5), static_cast<int>(mensaje.size()));
    // Joined before the first ASSERT: leaving the function with a thread still joinable would end
    // the process.
    servicio.join();
    ASSERT_EQ(rc_servidor, static_cast<int>(carga.size()));
    EXPECT_EQ(std::string(servidor_->get_dato(0), carga.size()), carga);
  }

  // Members are destroyed in reverse order, so the channels go first, while the log and the
  // sockets they point to still exist.
  ParTcp par_;
  codec_prueba::LogTemporal log_;
  std::unique_ptr<NUB::Com_TCP> cliente_;
  std::unique_ptr<NUB::Com_TCP> servidor_;
};

TEST_F(IntercambioTest, SendWithoutKeyLeavesTheSameKeyOnBothSidesAndTheServiceKeepsIt) {
  // An ASSERT inside the helper leaves only the helper, so this wrapper is needed to stop the test
  // as well.
  ASSERT_NO_FATAL_FAILURE(enviar_y_recibir("hola mundo", '3'));
  const std::string clave = clave_de(*cliente_, '3');
  EXPECT_THAT(clave, MatchesRegex("[0-9A-F]{32}"));
  // Four places must agree: the cipher pool and the channel key, on both sides.
  EXPECT_EQ(clave_de(*servidor_, '3'), clave);
  EXPECT_EQ(clave_canal(*cliente_), clave);
  EXPECT_EQ(clave_canal(*servidor_), clave);
  EXPECT_TRUE(cliente_->hubo_intercambio());
  EXPECT_TRUE(servidor_->hubo_intercambio());
  std::string texto = log_.contenido();
  EXPECT_THAT(texto, HasSubstr("Cliente1 Com::enviar()=>llamando intercambio_claves(Com::CLIENTE)\n"));
  EXPECT_THAT(texto, HasSubstr("Cliente1 Com_TCP::intercambio_claves=>ROL=CLIENTE=> recibe clave\n"));
  EXPECT_THAT(texto, HasSubstr("Cliente1 Com::enviar()=>intercambio_claves(Com::CLIENTE) EXITOSO\n"));
  EXPECT_THAT(texto, HasSubstr("Servidor1 Com_TCP::intercambio_claves=>MODO SERVICIO (CIFRADO=3)\n"));
  EXPECT_THAT(texto, HasSubstr("Servidor1 Com_TCP::intercambio_claves=>clave no existe => se genera\n"));
  EXPECT_THAT(texto, HasSubstr("Servidor1 Com::recibir_de_nuevo\n"));
  // The service starts without a key, so in the first exchange it has to generate one and must not
  // report reuse.
  EXPECT_THAT(texto, Not(HasSubstr("se reutiliza")));

  // A second exchange on the same channels: the service sends the key it
  // kept, and every key text now holds two encodings (the first one is used).
  const std::string publica = cliente_->clave_publica();
  const std::string privada = cliente_->clave_privada();
  int rc_servidor = -2;
  std::thread servicio([&] { rc_servidor = servidor_->recibir(30); });
  // Called directly, since the client now has a key and enviar would not start an exchange by
  // itself.
  EXPECT_EQ(cliente_->intercambio_claves(NUB::Com::CLIENTE, nullptr, 0), 0);
  const std::string fin = trama('0', "adios");
  cliente_->set_puntero(fin.data(), static_cast<int>(fin.size()), false);
  EXPECT_EQ(cliente_->enviar(1, 5), static_cast<int>(fin.size()));
  servicio.join();
  EXPECT_EQ(rc_servidor, 5);
  EXPECT_EQ(clave_de(*cliente_, '3'), clave);
  EXPECT_EQ(clave_de(*servidor_, '3'), clave);
  texto = log_.contenido();
  EXPECT_THAT(texto, HasSubstr("Servidor1 Com_TCP::intercambio_claves=>clave ya existe => se reutiliza\n"));
  EXPECT_EQ(cliente_->clave_publica().compare(0, publica.size(), publica), 0);
  EXPECT_GT(cliente_->clave_publica().size(), publica.size());
  EXPECT_EQ(cliente_->clave_privada().compare(0, privada.size(), privada), 0);
  EXPECT_GT(cliente_->clave_privada().size(), privada.size());
  // The service also appends what it receives, and the client sends its whole text each time. With
  // P1 and P2 as the two encodings, the first message brings P1 and the second P1P2, so the
  // service ends with P1P1P2.
  EXPECT_TRUE(servidor_->clave_remota() == publica + cliente_->clave_publica());
}

TEST_F(IntercambioTest, PeerThatNeverAnswersFailsTheSendAfterTheLimit) {
  cliente_->set_limite_intercambio(1);
  std::string cable;
  // Reads and never answers, so the client's message gets out and its wait for a reply has to run
  // into the limit of 1 second.
  std::thread mudo([&] { cable = canal_prueba::leer_hasta_cierre(par_.servidor()); });
  cliente_->set_dato("x", 1, false);
  cliente_->set_cifrado('3');
  const auto inicio = Reloj::now();
  EXPECT_EQ(cliente_->enviar(1, 5), -1);
  EXPECT_GE(Reloj::now() - inicio, std::chrono::milliseconds(900));
  // The silent peer reads until the connection ends, so the join below would hang without this
  // close.
  par_.cliente().close_writer();
  mudo.join();
  EXPECT_FALSE(cliente_->hubo_intercambio());
  // A failed exchange must leave the cipher without a key, so that a later send does not go ahead
  // with half an agreement.
  EXPECT_TRUE(cliente_->pool_cifrado().obtener('3')->requiere_clave(0));
  // Only the key message went out: header, then the public key.
  ASSERT_EQ(cable.size(), 6 + cliente_->clave_publica().size());
  // The second byte is the compression code '0', the third the cipher code '3', and the fourth the
  // flag '1' that marks a key message.
  EXPECT_EQ(cable.substr(0, 4), "3031");
  EXPECT_TRUE(cable.substr(6) == cliente_->clave_publica());
  const std::string texto = log_.contenido();
  EXPECT_THAT(texto, HasSubstr("Cliente1 Com_TCP::recibir_(error="));
  EXPECT_THAT(texto, HasSubstr("Cliente1 Com::enviar()=>intercambio_claves(Com::CLIENTE) ERROR\n"));
}

// ---------------------------------------------------------------------------
// Key exchange against OpenSSL playing the peer

struct LiberarClave {
  // Frees the key when its ClaveSsl goes out of scope, also after a failed ASSERT in the peer's
  // thread.
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using ClaveSsl = std::unique_ptr<EVP_PKEY, LiberarClave>;

// RSA-OAEP with SHA-1 in parts of 85 bytes, one 128-byte block each.
std::string oaep_ssl(EVP_PKEY* clave, const std::string& claro) {
  std::string cifrado;
  // The test for 0 makes an empty text produce one block, which the case of an empty key needs. A
  // text of 2000 bytes takes 24 blocks.
  for (size_t desde = 0; desde == 0 || desde < claro.size(); desde += 85) {
    const std::string parte = claro.substr(desde, 85);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(clave, nullptr);
    unsigned char bloque[512];
    size_t largo = sizeof bloque;
    const bool ok = EVP_PKEY_encrypt_init(ctx) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
                    EVP_PKEY_encrypt(ctx, bloque, &largo,
                                     reinterpret_cast<const unsigned char*>(parte.data()), parte.size()) == 1;
    // Released before the result is examined, so the early return loses nothing.
    EVP_PKEY_CTX_free(ctx);
    if (!ok) return std::string();
    cifrado.append(reinterpret_cast<const char*>(bloque), largo);
  }
  return cifrado;
}

// A key message as the peer sends it: frames of at most 65535 bytes, flag
// '2' on all but the last, which carries '1'.
std::string mensaje_clave(const std::string& carga) {
  const size_t kTrama = NUB::Com::kMaxTrama;
  std::string mensaje;
  size_t desde = 0;
  // Strictly greater, so a remainder of exactly 65535 bytes goes as the last frame with flag '1'
  // and no empty frame follows. A load of 65536 becomes a frame of 65535 with flag '2' and one of
  // a single byte with flag '1'.
  for (; carga.size() - desde > kTrama; desde += kTrama)
    mensaje += trama('2', carga.substr(desde, kTrama), '0', '0');
  return mensaje + trama('1', carga.substr(desde), '0', '0');
}

TEST(IntercambioSslTest, ClientTakesTheKeyOpenSslSendsAndKeepsItsOwnCodes) {
  const std::string kClaveSesion = "0F1E2D3C4B5A69788796A5B4C3D2E1F0";
  const size_t kTope = NUB::Com::kMaxMensajeClave;
  // The failures reach different steps. Garbage does not decipher, an empty key deciphers to
  // nothing, and 2000 bytes exceed the area for the key. The last two rows sit on either side of
  // the limit for a key message: 65536 bytes pass and 65537 do not.
  const struct {
    const char* nombre;
    std::string clave;  // what the peer enciphers, or empty for garbage
    bool basura;
    bool exito;
    size_t mensaje_publica;  // the peer's key message padded to this size (0: not padded)
    const char* linea;       // a level-0 line the failure leaves, or null
  } kCasos[] = {
      {"a session key", kClaveSesion, false, true, 0, nullptr},
      {"garbage instead of a key", "", true, false, 0, nullptr},
      {"an empty key", "", false, false, 0, nullptr},
      {"a key longer than 1024 bytes", std::string(2000, 'K'), false, false, 0, nullptr},
      {"a peer key message of 64 KiB", kClaveSesion, false, true, kTope, nullptr},
      {"a peer key message above 64 KiB", kClaveSesion, false, false, kTope + 1,
       "Cliente1 Com_TCP::intercambio_claves=>ERROR mensaje de clave de 65537 bytes excede 65536"},
  };
  const std::string datos = codec_prueba::registros_ebcdic(20000);
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    ParTcp par;
    codec_prueba::LogTemporal log(0);
    auto cliente = crear_canal(NUB::Com::CLIENTE, par.cliente(), "Cliente1", log.get(), 20);
    std::string cable;
    // Plays the service by hand. An ASSERT in this lambda ends only the thread's work, and the
    // variables it captures by reference are read by the test after the join.
    std::thread par_ssl([&] {
      const std::string cabecera = canal_prueba::leer(par.servidor(), 6);
      ASSERT_EQ(cabecera.size(), 6u);
      EXPECT_EQ(cabecera.substr(0, 4), "3131");  // the codes of the channel, flag '1'
      // The length is in two bytes, high one first. The casts keep a byte above 127 from turning
      // negative before the shift.
      const size_t largo =
          (static_cast<unsigned char>(cabecera[4]) << 8) | static_cast<unsigned char>(cabecera[5]);
      const std::string der = canal_prueba::leer(par.servidor(), largo);
      const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
      ClaveSsl publica(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
      ASSERT_NE(publica, nullptr);
      EXPECT_EQ(EVP_PKEY_get_bits(publica.get()), 1024);
      BIGNUM* e = nullptr;
      ASSERT_EQ(EVP_PKEY_get_bn_param(publica.get(), OSSL_PKEY_PARAM_RSA_E, &e), 1);
      EXPECT_EQ(BN_get_word(e), 17u);
      BN_free(e);

      // Its own public key, under codes that would turn compression and
      // enciphering off if the client took them.
      ClaveSsl propia(EVP_RSA_gen(1024));
      // With a null pointer i2d allocates the buffer itself, so it is freed with OPENSSL_free once
      // copied.
      unsigned char* der_propia = nullptr;
      const int largo_propia = i2d_PUBKEY(propia.get(), &der_propia);
      ASSERT_GT(largo_propia, 0);
      // A client with the CLIENTE role keeps the peer's key bytes without
      // decoding them: the padding changes nothing but the size.
      std::string publica_propia(reinterpret_cast<char*>(der_propia), static_cast<size_t>(largo_propia));
      OPENSSL_free(der_propia);
      // A size of 0 leaves the key as it is. The padded messages are longer than one frame, so
      // they also check that the client joins frames of a key message.
      if (c.mensaje_publica > publica_propia.size()) publica_propia.resize(c.mensaje_publica, '\0');
      canal_prueba::escribir(par.servidor(), mensaje_clave(publica_propia));
      // The garbage has the 128 bytes of a real block, so its length is acceptable and the failure
      // has to come from deciphering.
      const std::string sobre = c.basura ? codec_prueba::aleatorios(128) : oaep_ssl(publica.get(), c.clave);
      ASSERT_FALSE(sobre.empty());
      canal_prueba::escribir(par.servidor(), trama('0', sobre, '0', '0'));
      // Collects whatever the client sends after the exchange. It returns once the client closes
      // its writing side, and after a failed exchange it must have read nothing.
      cable = canal_prueba::leer_hasta_cierre(par.servidor());
    });

    cliente->set_dato(datos.data(), static_cast<int>(datos.size()), false);
    cliente->set_compresion('1');
    cliente->set_cifrado('3');
    // In mode 0 the datum is compressed and then enciphered. Having no key, enviar runs the
    // exchange first, against the thread above.
    const int rc = cliente->enviar(0, 5);
    par.cliente().close_writer();
    par_ssl.join();

    // The peer's frames carried '0' for both codes. The client must still have its own, or the
    // data would go out neither compressed nor enciphered.
    EXPECT_EQ(cliente->compresion(), '1');
    EXPECT_EQ(cliente->modocifrado(), '3');
    EXPECT_EQ(cliente->hubo_intercambio(), c.exito);
    if (!c.exito) {
      EXPECT_EQ(rc, -1);
      EXPECT_TRUE(cable.empty());
      // The cipher must still ask for a key, so nothing taken from a bad answer was stored.
      EXPECT_TRUE(cliente->pool_cifrado().obtener('3')->requiere_clave(0));
      if (c.linea != nullptr) {
        EXPECT_THAT(log.contenido(), HasSubstr(c.linea));
      }
      continue;
    }
    // In this mode the return value is the number of bytes on the wire, after compression and
    // enciphering, not the 20000 requested from the generator. No header is among them: the whole
    // text deciphers as one ciphertext.
    EXPECT_EQ(rc, static_cast<int>(cable.size()));
    EXPECT_EQ(clave_de(*cliente, '3'), kClaveSesion);
    EXPECT_EQ(clave_canal(*cliente), kClaveSesion);
    std::string claro;
    // Undone in the reverse order of sending: first the cipher, then the compression.
    ASSERT_TRUE(codec_prueba::aes_sistema(false, kClaveSesion, cable, &claro));
    std::string inflado;
    ASSERT_TRUE(codec_prueba::inflar_sistema(claro, codec_prueba::kZlib, &inflado));
    EXPECT_TRUE(inflado == datos);
  }
}

// ---------------------------------------------------------------------------
// Keys and the log

class IntercambioNivel400Test : public IntercambioTest {
 protected:
  // Runs the inherited exchange at level 400, where the log also gets the lines about keys.
  IntercambioNivel400Test() : IntercambioTest(400) {}
};

TEST_F(IntercambioNivel400Test, NoKeyBytesReachTheLogOnlyTheirFingerprints) {
  ASSERT_NO_FATAL_FAILURE(enviar_y_recibir("hola", '3'));
  const std::string datos = codec_prueba::registros_ebcdic(2000);
  // A second send on the same channels, now in mode 0, so that the log also covers the key being
  // used to encipher.
  cliente_->set_dato(datos.data(), static_cast<int>(datos.size()), false);
  cliente_->set_compresion('1');
  cliente_->set_cifrado('3');
  ASSERT_GT(cliente_->enviar(0, 5), 0);
  const std::string texto = log_.contenido();
  const std::string sesion = clave_de(*cliente_, '3');

  const struct {
    const char* nombre;
    std::string bytes;
    size_t desde;  // the DER headers of RSA keys are the same for every key
  } kSecretos[] = {
      {"session key", sesion, 0},
      {"client private key", cliente_->clave_privada(), 40},
      {"service private key", servidor_->clave_privada(), 40},
      {"client public key", cliente_->clave_publica(), 40},
      {"service public key", servidor_->clave_publica(), 40},
  };
  for (const auto& s : kSecretos) {
    SCOPED_TRACE(s.nombre);
    // Guards the loop below: with too short a key it could run without taking a single sample, and
    // the test would pass having checked nothing.
    ASSERT_GT(s.bytes.size(), s.desde + 24);
    // Looks for samples of 8 bytes taken every 80. The 32-byte session key gives one, from its
    // start; the longer keys are sampled from byte 40 on.
    for (size_t desde = s.desde; desde + 8 <= s.bytes.size(); desde += 80) {
      codec_prueba::sin_muestra(texto, s.bytes.substr(desde, 8));
    }
  }
  // Builds the line expected for a key: a fingerprint computed by the same function the program
  // offers, in place of the bytes.
  auto huella = [](const std::string& k) { return "clave " + NUB::huella_clave(k.data(), k.size()) + "\n"; };
  EXPECT_THAT(texto, HasSubstr("Cliente1 " + huella(cliente_->clave_privada())));
  EXPECT_THAT(texto, HasSubstr("Cliente1 " + huella(cliente_->clave_publica())));
  EXPECT_THAT(texto, HasSubstr("Servidor1 " + huella(servidor_->clave_privada())));
  // The key received from the client appears on the service's side as a fingerprint too.
  EXPECT_THAT(texto, HasSubstr("Servidor1 " + huella(servidor_->clave_remota())));
  EXPECT_THAT(texto, HasSubstr("Cliente1 Com::enviar()=>CLAVE\n"));
  EXPECT_THAT(texto, HasSubstr("Cliente1 " + huella(sesion)));
  // The private key is described here by its length.
  EXPECT_THAT(texto, HasSubstr("Cliente1 Com_TCP::intercambio_claves=>clave privada=(longitud=" +
                               std::to_string(cliente_->clave_privada().size()) + ")\n"));
}

// ---------------------------------------------------------------------------
// Several exchanges at once

TEST(IntercambiosConcurrentesTest, KeyPairsAreGeneratedOneAfterAnother) {
  const int kPares = 4;
  codec_prueba::LogTemporal log(10);
  // One client and service pair with its results. The sockets are declared first so that they are
  // destroyed last, after the channels that use them. The codes start at -2, so a thread that
  // never stored its result is noticed.
  struct Canales {
    ParTcp tcp;
    std::unique_ptr<NUB::Com_TCP> cliente;
    std::unique_ptr<NUB::Com_TCP> servidor;
    std::string mensaje;
    int rc_cliente = -2;
    int rc_servidor = -2;
  };
  std::vector<std::unique_ptr<Canales>> canales;
  for (int i = 0; i < kPares; ++i) {
    // Held by pointer so that the address given to the threads stays the same while the vector
    // grows.
    auto c = std::make_unique<Canales>();
    const std::string n = std::to_string(i + 1);
    c->cliente = crear_canal(NUB::Com::CLIENTE, c->tcp.cliente(), ("Cliente" + n).c_str(), log.get());
    c->servidor = crear_canal(NUB::Com::SERVICIO, c->tcp.servidor(), ("Servidor" + n).c_str(), log.get());
    c->mensaje = trama('0', "mensaje " + n);
    canales.push_back(std::move(c));
  }
  std::vector<std::thread> hilos;
  for (auto& c : canales) {
    Canales* p = c.get();
    // The pointer is captured by value, since each thread outlives the turn of the loop that
    // started it. The limit of 60 is generous because generations wait for each other: with four
    // pairs, a channel may have to wait for up to seven others.
    hilos.emplace_back([p] { p->rc_servidor = p->servidor->recibir(60); });
    hilos.emplace_back([p] {
      p->cliente->set_puntero(p->mensaje.data(), static_cast<int>(p->mensaje.size()), false);
      p->cliente->set_cifrado('3');
      p->rc_cliente = p->cliente->enviar(1, 10);
    });
  }
  for (std::thread& h : hilos) h.join();

  std::set<std::string> claves;
  for (auto& c : canales) {
    EXPECT_EQ(c->rc_cliente, static_cast<int>(c->mensaje.size()));
    // The client counts the header that the test put in the message and the service does not,
    // hence the 6 bytes less.
    EXPECT_EQ(c->rc_servidor, static_cast<int>(c->mensaje.size()) - 6);
    EXPECT_EQ(clave_de(*c->cliente, '3'), clave_de(*c->servidor, '3'));
    // A set keeps one copy of equal keys, so the count of 4 below proves that no two pairs ended
    // with the same session key.
    claves.insert(clave_de(*c->cliente, '3'));
    c->cliente->set_log(nullptr);
    c->servidor->set_log(nullptr);
  }
  EXPECT_EQ(static_cast<int>(claves.size()), kPares);

  // Both generation lines are written under the lock: in the log every
  // start is followed by the end of the same channel's generation.
  std::vector<std::string> generacion;
  for (const std::string& linea : prueba::lineas(log.contenido())) {
    // Keeps just the part after the "==>" that closes the prefix of a log line, so the text
    // compared begins with the channel's name.
    const size_t p = linea.find("==>");
    if (p == std::string::npos || linea.find("=>GenerateRSAKeyBin") == std::string::npos) continue;
    generacion.push_back(linea.substr(p + 3));
  }
  // Each of the 8 channels generates one key pair and writes two lines, which makes 16. The exact
  // count also makes it valid to read i + 1 in the loop.
  ASSERT_EQ(static_cast<int>(generacion.size()), 2 * 2 * kPares);
  for (size_t i = 0; i < generacion.size(); i += 2) {
    // The name is taken from the start line and required in the next one. Had another channel
    // begun in between, its line would stand there and the comparison would fail.
    const std::string nombre = generacion[i].substr(0, generacion[i].find(' '));
    EXPECT_EQ(generacion[i], nombre + " Com_TCP::intercambio_claves=>GenerateRSAKeyBin...");
    EXPECT_EQ(generacion[i + 1], nombre + " Com_TCP::intercambio_claves=>GenerateRSAKeyBin OK");
  }
}

}  // namespace
