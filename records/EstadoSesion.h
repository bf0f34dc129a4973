// EstadoSesion.h -- what one client session learns from the host's answer to
// its presentation: that the answer came, whether the session's blocks are
// enciphered, and the session key. Each session has its own, so another
// connection's answer never changes a standing session.
#ifndef KOR_RECORDS_ESTADOSESION_H
#define KOR_RECORDS_ESTADOSESION_H

#include <atomic>
#include <cstddef>

// Written by the session's host reader, in the order key, encriptar,
// respuesta; read by the session's local tasks at any time. A reader that
// sees respuesta() also sees the encriptar and key written before it, and a
// key is seen whole or not at all.
class EstadoSesion {
 public:
  static constexpr size_t kClave = 32;

  EstadoSesion() = default;
  ~EstadoSesion();
  EstadoSesion(const EstadoSesion&) = delete;
  EstadoSesion& operator=(const EstadoSesion&) = delete;

  // The session key (32 bytes); only the first one given is kept.
  void set_clave(const unsigned char clave[kClave]);
  bool hay_clave() const { return clave_lista_.load(std::memory_order_acquire); }
  // Copies the key into `destino` (33 bytes: the key and a zero byte); false,
  // with `destino` zeroed, while there is none. Key material: never log it.
  bool clave(unsigned char destino[kClave + 1]) const;

  void set_encriptar(bool encriptar) { encriptar_.store(encriptar, std::memory_order_release); }
  bool encriptar() const { return encriptar_.load(std::memory_order_acquire); }

  // The host has answered the presentation.
  void set_respuesta() { respuesta_.store(true, std::memory_order_release); }
  bool respuesta() const { return respuesta_.load(std::memory_order_acquire); }

 private:
  unsigned char clave_[kClave + 1] = {};  // written once, before clave_lista_
  std::atomic<bool> clave_lista_{false};
  std::atomic<bool> escribiendo_{false};  // a writer owns clave_
  std::atomic<bool> encriptar_{false};
  std::atomic<bool> respuesta_{false};
};

#endif  // KOR_RECORDS_ESTADOSESION_H
