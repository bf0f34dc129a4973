// EnsambladorTramas.h -- the assembly of one received message from its
// frames, reading through a small source interface: a socket in the
// channel, bytes in memory in the tests.
#ifndef KOR_LIBNUB_ENSAMBLADORTRAMAS_H
#define KOR_LIBNUB_ENSAMBLADORTRAMAS_H

#include <sys/types.h>

#include <cstddef>

#include "libnub-1.0/nubLog.h"

namespace NUB {

// Where frames come from.
class FuenteTramas {
 public:
  virtual ~FuenteTramas() = default;
  // Called before each frame header is read (a socket sets its time limit
  // there).
  virtual void antes_de_cabecera() {}
  // Reads exactly `n` bytes into `destino`, as ACE::recv_n does: n; 0 when
  // the source ended (the peer closed) first; -1 on an error or a time-out,
  // with errno telling which.
  virtual ssize_t leer(void* destino, size_t n) = 0;
};

// Reads frames (6-byte header: '3', compression code, cipher code, flag,
// 16-bit big-endian length; then the payload) until one whose flag is not
// '2', and hands their payloads over as one message. Its lines are the
// channel's ("<nombre> Com_TCP::recibir_..."); with a null log it writes
// nothing. The name must outlive the object.
class EnsambladorTramas {
 public:
  static constexpr int kLargoCabecera = 6;

  EnsambladorTramas(nubLog* log, const char* nombre, int max_mensaje)
      : log_(log), nombre_(nombre), max_mensaje_(max_mensaje) {}
  EnsambladorTramas(const EnsambladorTramas&) = delete;
  EnsambladorTramas& operator=(const EnsambladorTramas&) = delete;

  // One message as one new[] buffer for the caller (a single frame without
  // a copy; a zero-length buffer when no payload came). > 0 on success (the
  // last read's result), 0 when the source ended, -1 on an error, a
  // time-out, a short header or a message beyond `max_mensaje` bytes, which
  // fails before anything beyond it is allocated. On failure *salida is null
  // and *largo_salida 0.
  int recibir(FuenteTramas& fuente, char** salida, int* largo_salida);

  // The header of the last frame read, when one was read whole.
  bool hubo_cabecera() const { return hubo_cabecera_; }
  const unsigned char* cabecera() const { return cabecera_; }

 private:
  bool traza(int nivel) const { return log_ != nullptr && nivel <= log_->nivel(); }
  void error_lectura();
  void liberar(bool entregado, size_t cantidad);

  nubLog* log_;
  const char* nombre_;
  int max_mensaje_;
  unsigned char cabecera_[kLargoCabecera] = {};
  bool hubo_cabecera_ = false;
};

}  // namespace NUB

#endif  // KOR_LIBNUB_ENSAMBLADORTRAMAS_H
