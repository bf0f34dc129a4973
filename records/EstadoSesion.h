// EstadoSesion.h -- what one client session learns from the host's answer to
// its presentation: that the answer came, whether the session's blocks are
// enciphered, and the session key. Each session has its own, so another
// connection's answer never changes a standing session.
#ifndef KOR_RECORDS_ESTADOSESION_H
#define KOR_RECORDS_ESTADOSESION_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

#include <ace/Time_Value.h>

// Written by the session's host reader, in the order key, encriptar,
// respuesta; read by the session's local tasks at any time. A reader that
// sees respuesta() also sees the encriptar and key written before it, and a
// key is seen whole or not at all. A task may also sleep until the answer
// comes (esperar_respuesta): set_respuesta wakes it at once.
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

  // The host has answered the presentation; wakes every esperar_respuesta.
  void set_respuesta();
  bool respuesta() const { return respuesta_.load(std::memory_order_acquire); }

  // How a wait for the answer ended.
  enum class Espera {
    respondida,  // the host has answered
    parada,      // `parar` answered true first
    vencida,     // the wait ran out without either
  };

  // Sleeps until the host has answered, `parar` answers true, or `espera`
  // (relative) has passed. `parar` is asked at the start and whenever
  // despertar() is called, with the state's lock held: it may only read
  // flags.
  Espera esperar_respuesta(const ACE_Time_Value& espera, const std::function<bool()>& parar);
  // Wakes every esperar_respuesta so that it asks its `parar` again. Whoever
  // sets what a waiter's `parar` reads (a stop request) calls it afterwards.
  void despertar();

 private:
  unsigned char clave_[kClave + 1] = {};  // written once, before clave_lista_
  std::atomic<bool> clave_lista_{false};
  std::atomic<bool> escribiendo_{false};  // a writer owns clave_
  std::atomic<bool> encriptar_{false};
  std::atomic<bool> respuesta_{false};  // written under mtx_, so that no waiter misses it
  std::mutex mtx_;
  std::condition_variable cambio_;
};

#endif  // KOR_RECORDS_ESTADOSESION_H
