// http_prueba.cpp -- raw HTTP on loopback and outside tools for the tests.
#include "common/http_prueba.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/prueba.h"

namespace prueba {

namespace {

// Plain blocking sockets carry the bytes, and one pair of helpers serves both ways of talking to a
// server. intercambiar connects, sends, reads and closes in one call, while ConexionAbierta keeps
// its descriptor between calls and closes it in its destructor. obtener builds a request, passes
// it through intercambiar and hands the raw reply to interpretar. Failures come back as -1, false
// or empty values.
int conectar(int puerto) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(puerto));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool enviar_todo(int fd, const std::string& bytes) {
  size_t hechos = 0;
  while (hechos < bytes.size()) {
    // A peer that has already closed makes this send fail with an error; without MSG_NOSIGNAL,
    // SIGPIPE would by default kill the test process.
    const ssize_t n = ::send(fd, bytes.data() + hechos, bytes.size() - hechos, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    hechos += static_cast<size_t>(n);
  }
  return true;
}

std::string recibir_hasta_cierre(int fd, int segundos) {
  std::string recibido;
  const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(segundos);
  for (;;) {
    // The wait shrinks on each round against one fixed deadline, so a server that trickles bytes
    // cannot stretch the total time.
    const auto queda = std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
    if (queda.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(queda.count())) <= 0) break;
    char buffer[65536];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    recibido.append(buffer, static_cast<size_t>(n));
  }
  return recibido;
}

}  // namespace

std::string intercambiar(int puerto, const std::string& peticion, int segundos) {
  const int fd = conectar(puerto);
  if (fd < 0) return std::string();
  enviar_todo(fd, peticion);  // a server that answers early may close before it took everything
  std::string respuesta = recibir_hasta_cierre(fd, segundos);
  ::close(fd);
  return respuesta;
}

RespuestaHttp interpretar(const std::string& crudo) {
  RespuestaHttp r;
  const size_t fin = crudo.find("\r\n\r\n");
  // Without the blank line the head is incomplete, and estado stays 0.
  if (crudo.compare(0, 9, "HTTP/1.1 ") != 0 || fin == std::string::npos) return r;
  r.estado = std::atoi(crudo.c_str() + 9);
  // Keeps the CRLF of the last header line and leaves out the empty line; the body starts 4 bytes
  // after `fin`.
  r.cabeza = crudo.substr(0, fin + 2);
  r.cuerpo = crudo.substr(fin + 4);
  const size_t largo = r.cabeza.find("Content-Length: ");
  if (largo != std::string::npos) {
    // Cuts off whatever follows the first answer: with "Content-Length: 5" and 9 bytes after the
    // head, 5 remain. A body that arrived short stays short.
    r.cuerpo = r.cuerpo.substr(0, std::strtoul(r.cabeza.c_str() + largo + 16, nullptr, 10));
  }
  return r;
}

RespuestaHttp obtener(int puerto, const std::string& ruta, int segundos) {
  return interpretar(
      intercambiar(puerto, "GET " + ruta + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", segundos));
}

ConexionAbierta::ConexionAbierta(int puerto) : fd_(conectar(puerto)) {}

ConexionAbierta::~ConexionAbierta() {
  if (fd_ >= 0) ::close(fd_);
}

bool ConexionAbierta::enviar(const std::string& bytes) { return fd_ >= 0 && enviar_todo(fd_, bytes); }

std::string ConexionAbierta::recibir(int segundos) { return fd_ < 0 ? std::string() : recibir_hasta_cierre(fd_, segundos); }

int correr_comando(const std::string& comando, const std::string& entrada, std::string* salida) {
  DirectorioTemporal dir;
  escribir_archivo(dir / "entrada", entrada);
  const std::string linea = comando + " <" + (dir / "entrada") + " >" + (dir / "salida") + " 2>&1";
  const int estado = std::system(linea.c_str());
  if (salida != nullptr) *salida = leer_archivo(dir / "salida");
  // A shell ended by a signal has no exit status, so it also gives -1.
  if (estado == -1 || !WIFEXITED(estado)) return -1;
  return WEXITSTATUS(estado);
}

}  // namespace prueba
