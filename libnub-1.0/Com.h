// Com.h -- the message channel: pieces of one outgoing message, compressed,
// enciphered and cut into frames for a transport; one incoming message,
// answering a key-exchange request from the peer on the way.
#ifndef KOR_LIBNUB_COM_H
#define KOR_LIBNUB_COM_H

#include <memory>
#include <vector>

#include "libnub-1.0/Cifrado_Pool.h"
#include "libnub-1.0/Compresion_Pool.h"
#include "libnub-1.0/clave_slot.h"
#include "libnub-1.0/nubLog.h"

class ACE_Message_Block;

namespace NUB {

// The frame header, kept inside the channel and read from the wire:
//   [0] '3'  [1] compression code  [2] cipher code
//   [3] flag: '0' last (or only) frame, '2' more frames follow,
//       '1' key-exchange message
//   [4..5] payload length, unsigned 16-bit big-endian.
//
// Sending writes only the payload of each frame (the blocks sent to the
// host delimit themselves); the header goes on the wire with key-exchange
// messages only. Receiving reads header + payload frames.
//
// A channel is used by one thread, its owner's; it holds no lock. The
// codecs' own pools belong to the channel, so keys are per channel. Every
// operation reports failures through its result: nothing throws.
class Com : public Logging {
 public:
  // Roles in the key exchange, and the modes of intercambio_claves.
  enum { CLIENTE = 0, SERVICIO = 1 };

  static constexpr int kLargoCabecera = 6;
  static constexpr int kMaxTrama = 65535;  // largest payload of one frame
  static constexpr int kLargoNombre = 20;
  // A key-exchange message is refused beyond this size (far above any real
  // key), and recibir answers at most kMaxIntercambios key exchanges before
  // it gives up on the peer.
  static constexpr int kMaxMensajeClave = 64 * 1024;
  static constexpr int kMaxIntercambios = 4;

  // One (length, pointer) pair of the pair forms of set_dato/set_puntero.
  struct Par {
    int largo;
    const void* datos;
  };

  explicit Com(int rol);
  ~Com() override;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;

  // Every line of the channel starts with its name (at most 19 characters
  // are kept).
  void set_nombre(const char* nombre);
  const char* get_nombre() const { return nombre; }

  // Pieces of the message. `cont` false starts a new message (clean() runs
  // first, so the codes go back to '0': set them afterwards); true appends.
  // set_dato keeps a copy; set_puntero refers to the caller's bytes, which
  // must stay valid until the message is sent or the channel cleaned.
  // 0, or -1 (level-0 line; none of the new pieces is kept, and with `cont`
  // false the old message is gone all the same) for a negative length,
  // missing bytes, a total beyond an int or no memory.
  int set_dato(const void* datos, int largo, bool cont);
  int set_dato(const Par* pares, int cantidad, bool cont);
  // The readable bytes of every block of the continuation chain, in order.
  int set_dato(const ACE_Message_Block* bloque, bool cont);
  int set_puntero(const void* datos, int largo, bool cont);
  int set_puntero(const Par* pares, int cantidad, bool cont);
  int set_puntero(const ACE_Message_Block* bloque, bool cont);

  int set_compresion(char codigo);
  int set_cifrado(char codigo);
  char modocifrado() const { return cabecera_[2]; }
  char compresion() const { return cabecera_[1]; }
  // The header as it stands: the last frame sent or received.
  const unsigned char* cabecera() const { return cabecera_; }

  // The bytes of piece `indice`, or null when there is no such piece.
  const char* get_dato(unsigned indice) const;
  // The total length of all pieces when `indice` names a piece, else -1.
  int get_longitud(unsigned indice) const;

  // Slot 0 of the channel's cipher with `codigo` (ignored when no cipher has
  // that code).
  void set_clave_cifrado(const char* clave, int largo, char codigo);
  // The channel key: a copy of the session key of the last exchange.
  void set_clave_canal(const char* clave, int largo);
  const char* clave_canal() const { return clave_canal_.datos(); }
  int largo_clave_canal() const { return clave_canal_.largo(); }

  // A key exchange has been completed on this channel (or the owner took
  // over another channel's key state).
  bool hubo_intercambio() const { return hubo_intercambio_; }
  void set_hubo_intercambio(bool hubo) { hubo_intercambio_ = hubo; }

  int rol() const { return rol_; }
  Cifrado_Pool& pool_cifrado() { return cifrado_; }

  // Drops the pieces (releasing the copies) and resets the header.
  void clean();

  // Sends the pieces. Mode 0 compresses with the header's compression code
  // and enciphers with its cipher code; mode 1 sends the bytes unchanged.
  // In both modes a cipher that still lacks a key makes the channel run a
  // key exchange as CLIENTE first. `limite` is the time limit of each frame
  // write in seconds (0: none). Returns the bytes sent (> 0), 0 when
  // nothing went out (empty message, failed codec, peer closed) or -1
  // (failed exchange before anything was written, write error, unknown
  // mode). The pieces stay until the next message starts.
  int enviar(int modo, int limite);

  // Receives one message and holds it as piece 0, exactly as it arrived
  // (neither deciphered nor decompressed). A key-exchange request from the
  // peer is answered (as SERVICIO) and the wait starts again, at most
  // kMaxIntercambios times; a key message beyond kMaxMensajeClave bytes, or
  // one more request, fails the call (level-0 line). Returns the message
  // length, 0 when the peer closed (or the message is empty), -1 on error,
  // time-out or a refused key message.
  int recibir(int limite);

  // The transport. enviar_ writes one frame payload: bytes written, 0 or
  // -1. recibir_ reads one whole message into a new[] buffer that the
  // caller releases (the header of its last frame left in the channel):
  // > 0 on success, 0 peer closed, -1 error. intercambio_claves runs one
  // key exchange in mode CLIENTE (no message yet) or SERVICIO (with the
  // peer's key message): 0 or -1.
  virtual int enviar_(const char* datos, int largo, int limite) = 0;
  virtual int recibir_(char** salida, int* largo_salida, int limite) = 0;
  virtual int intercambio_claves(int modo, const char* datos, int largo) = 0;

 protected:
  // Copies a received header into the channel.
  void set_cabecera(const unsigned char cabecera[kLargoCabecera]);
  // Where a trace would show key bytes: "<nombre> clave <huella_clave>" at
  // level 99 instead.
  void traza_clave(const char* clave, size_t largo);

  char nombre[kLargoNombre];

 private:
  struct Pieza {
    std::unique_ptr<char[]> copia;  // owned bytes, or null when referring
    const char* datos;
    int largo;
  };

  int agregar(const void* datos, int largo, bool copiar);
  int agregar_pares(const Par* pares, int cantidad, bool copiar);
  int agregar_bloques(const ACE_Message_Block* bloque, bool copiar);
  void volcar_pieza(const Pieza& pieza);
  void reiniciar_cabecera();
  long long total_piezas() const;

  // The steps of enviar().
  int verificar_clave();
  std::unique_ptr<char[]> comprimir(int modo, int* largo);
  std::unique_ptr<char[]> cifrar(std::unique_ptr<char[]> claro, int* largo);
  int enviar_tramas(const char* datos, int total, int limite);

  unsigned char cabecera_[kLargoCabecera];
  std::vector<Pieza> piezas_;
  Compresion_Pool compresion_;
  Cifrado_Pool cifrado_;
  int max_trama_ = kMaxTrama;
  bool hubo_intercambio_ = false;
  ClaveSlot clave_canal_;
  const int rol_;
};

}  // namespace NUB

#endif  // KOR_LIBNUB_COM_H
