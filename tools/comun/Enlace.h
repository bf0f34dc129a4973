// Enlace.h -- one TCP connection of a tool. It never changes the socket's
// blocking mode (ACE's timed calls do, for as long as they wait), so one
// thread may wait and read while another sends; and another thread can cut
// it to wake both.
#ifndef KOR_TOOLS_COMUN_ENLACE_H
#define KOR_TOOLS_COMUN_ENLACE_H

#include <atomic>
#include <cstddef>

#include <ace/SOCK_Stream.h>
#include <ace/Time_Value.h>

namespace herramientas {

class Enlace {
 public:
  Enlace() = default;
  ~Enlace() { cerrar(); }
  Enlace(const Enlace&) = delete;
  Enlace& operator=(const Enlace&) = delete;

  // For connect and accept, which fill it.
  ACE_SOCK_Stream& stream() { return stream_; }

  // Waits at most `limite` for bytes, or the end of the stream, to read.
  // 1: ready; 0: the limit passed (or a signal came); -1: error.
  int esperar(const ACE_Time_Value& limite);
  // One receive of at most `n` bytes, once esperar() said ready: the bytes
  // taken, 0 at the end of the stream, -1 on error.
  ssize_t recibir(char* destino, size_t n);
  // Sends all `n` bytes, waiting for room in short slices so that `parar`
  // is noticed while a peer does not read. False when the socket failed or
  // `parar` turned true first.
  bool enviar(const char* datos, size_t n, const std::atomic<bool>& parar);
  // Shuts both directions down: the peer sees the end, and a wait or send
  // of another thread on this socket returns. The handle stays open until
  // cerrar(), so no thread can meet its number given to another socket.
  void cortar();
  void cerrar();

 private:
  ACE_SOCK_Stream stream_;
};

}  // namespace herramientas

#endif  // KOR_TOOLS_COMUN_ENLACE_H
