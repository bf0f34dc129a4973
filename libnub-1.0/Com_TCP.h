// Com_TCP.h -- the message channel over a connected TCP socket, with the
// RSA key exchange that hands a session key from one side to the other.
#ifndef KOR_LIBNUB_COM_TCP_H
#define KOR_LIBNUB_COM_TCP_H

#include <string>
#include <utility>

#include <ace/Time_Value.h>

#include "libnub-1.0/Com.h"
#include "platform/sockets.h"

class ACE_SOCK_Stream;

namespace NUB {

class Cifrado_i;

// Key exchange, started by the side that lacks a key (mode CLIENTE) or
// answered by the side that receives a key message (mode SERVICIO). Each
// side makes a fresh 1024-bit RSA pair and sends its public key in a key
// message (6-byte header, flag '1'); then the side whose role is SERVICIO
// sends the session key of the channel's cipher enciphered under the
// other's public key, and the side whose role is CLIENTE deciphers it. Both
// then hold the key in slot 0 of the cipher named by the header's cipher
// code (and as the channel key).
//
// Key pairs are generated under one process-wide lock, never held across
// socket I/O: concurrent exchanges generate one after another and talk in
// parallel. The three key texts only grow: every exchange appends the new
// encodings, and the RSA operations read the first encoding of each text.
//
// Key bytes never reach the log: where a trace shows a key it shows its
// length and SHA-256 fingerprint.
class Com_TCP : public Com {
 public:
  static constexpr int kLimiteIntercambio = 60;         // seconds per read of an exchange
  static constexpr int kMaxMensaje = 64 * 1024 * 1024;  // bytes of one received message

  explicit Com_TCP(int rol, int limite_intercambio = kLimiteIntercambio);
  ~Com_TCP() override;

  // The connected socket; it stays the owner's (never closed here) and must
  // outlive every call that uses it.
  void set_stream(ACE_SOCK_Stream* peer) { peer_ = peer; }
  ACE_SOCK_Stream* get_stream() const { return peer_; }

  // Asked while a send waits for room (plataforma::Abandono): true gives
  // the send up at once, whatever is left of its time limit; the send then
  // fails as one whose socket failed. Empty (the default): a send waits for
  // its time limit only.
  void set_abandono(plataforma::Abandono abandono) { abandono_ = std::move(abandono); }

  // Time limit of each read of a key exchange, in seconds (0: none).
  void set_limite_intercambio(int segundos) { limite_intercambio_ = segundos; }
  int limite_intercambio() const { return limite_intercambio_; }

  // Largest message recibir_ assembles; a peer announcing more frames than
  // that fails the read before anything beyond it is allocated.
  void set_max_mensaje(int bytes) { max_mensaje_ = bytes; }
  int max_mensaje() const { return max_mensaje_; }

  // The key texts: DER PKCS #8 private keys and DER X.509 public keys made
  // by this channel's exchanges, and the key bytes received from peers.
  const std::string& clave_privada() const { return clave_privada_; }
  const std::string& clave_publica() const { return clave_publica_; }
  const std::string& clave_remota() const { return clave_remota_; }

  // Writes the payload only (no header), in one gather write bounded by
  // `limite` seconds (0: none) and by the Abandono: bytes written (0 for an
  // empty payload), or -1 after a level-0 line.
  int enviar_(const char* datos, int largo, int limite) override;
  // Reads frames until one whose flag is not '2' and hands the whole
  // payload over as one new[] buffer (a single frame without a copy). Each
  // wait for the socket lasts at most `limite` seconds (0: none). > 0 on
  // success, 0 when the peer closed, -1 on error, time-out or a message
  // beyond max_mensaje(); on failure *salida is null and *largo_salida 0.
  int recibir_(char** salida, int* largo_salida, int limite) override;
  // Runs one exchange; 0 on success, -1 on failure (the session cipher then
  // holds no new key). The header's codes are as they were before.
  int intercambio_claves(int modo, const char* datos, int largo) override;

 private:
  class FuenteSocket;

  void fijar_limite(int segundos);
  int numero_handle() const;

  // The steps of intercambio_claves.
  int modo_cliente(Cifrado_i* sesion);
  int modo_servicio(Cifrado_i* sesion, const char* datos, int largo);
  int generar_par(const char* semilla, int largo_semilla);
  int enviar_clave_publica(bool volcar);
  int enviar_clave(const char* datos, int largo);
  int leer_mensaje(std::unique_ptr<char[]>* mensaje, int* largo);
  int recibir_clave(Cifrado_i* sesion);
  int enviar_mi_clave(Cifrado_i* sesion, bool conservar);

  ACE_SOCK_Stream* peer_ = nullptr;
  ACE_Time_Value tiempo_;
  const ACE_Time_Value* limite_ = nullptr;  // null: no limit on the current operation
  std::string clave_privada_;
  std::string clave_publica_;
  std::string clave_remota_;
  int limite_intercambio_;
  int max_mensaje_ = kMaxMensaje;
  plataforma::Abandono abandono_;
};

}  // namespace NUB

#endif  // KOR_LIBNUB_COM_TCP_H
