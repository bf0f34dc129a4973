// avisos_prueba.h -- a datagram socket of the test's own, where a service's
// notices (READY=1, STATUS=..., WATCHDOG=1) arrive as they would at
// systemd's NOTIFY_SOCKET. POSIX only.
#ifndef KOR_TESTS_COMMON_AVISOS_PRUEBA_H
#define KOR_TESTS_COMMON_AVISOS_PRUEBA_H

#include <algorithm>
#include <cerrno>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace prueba {

class SocketAvisos {
 public:
  explicit SocketAvisos(const std::string& ruta) : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un direccion = {};
    direccion.sun_family = AF_UNIX;
    ruta.copy(direccion.sun_path, sizeof direccion.sun_path - 1);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&direccion), sizeof direccion) != 0)
      ADD_FAILURE() << "bind " << ruta << ": errno " << errno;
  }
  ~SocketAvisos() { ::close(fd_); }
  SocketAvisos(const SocketAvisos&) = delete;
  SocketAvisos& operator=(const SocketAvisos&) = delete;

  // The next notice, or "" when none comes within `segundos`.
  std::string recibir(int segundos = 60) { return recibir_ms(segundos * 1000); }
  std::string recibir_ms(int milisegundos) {
    pollfd espera = {fd_, POLLIN, 0};
    int r;
    while ((r = ::poll(&espera, 1, std::max(milisegundos, 0))) < 0 && errno == EINTR) {
    }
    if (r <= 0) return "";
    char texto[512];
    const ssize_t n = ::recv(fd_, texto, sizeof texto, 0);
    return n > 0 ? std::string(texto, static_cast<size_t>(n)) : "";
  }

 private:
  int fd_;
};

}  // namespace prueba

#endif  // KOR_TESTS_COMMON_AVISOS_PRUEBA_H
