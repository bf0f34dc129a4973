// http_prueba.h -- a bare HTTP client for the live view's tests, on raw
// loopback sockets so that a test can send what no library would (a
// request line of any length, half a request, garbage), and a way to run
// the outside tools that judge what the view serves (promtool, python3).
#ifndef KOR_TESTS_COMMON_HTTP_PRUEBA_H
#define KOR_TESTS_COMMON_HTTP_PRUEBA_H

#include <string>

namespace prueba {

struct RespuestaHttp {
  int estado = 0;  // 0: no answer could be read
  std::string cabeza;
  std::string cuerpo;
};

// Sends `peticion` as it is to 127.0.0.1:`puerto` and reads until the
// server closes or `segundos` pass. Empty when it cannot connect.
std::string intercambiar(int puerto, const std::string& peticion, int segundos = 10);
// The first answer in `crudo`.
RespuestaHttp interpretar(const std::string& crudo);
// GET `ruta` with "Connection: close".
RespuestaHttp obtener(int puerto, const std::string& ruta, int segundos = 10);

// A connection held open, for tests of clients that do not go away.
class ConexionAbierta {
 public:
  explicit ConexionAbierta(int puerto);
  ~ConexionAbierta();
  ConexionAbierta(const ConexionAbierta&) = delete;
  ConexionAbierta& operator=(const ConexionAbierta&) = delete;
  bool conectada() const { return fd_ >= 0; }
  bool enviar(const std::string& bytes);
  // What arrives within `segundos` (until the server closes).
  std::string recibir(int segundos);

 private:
  int fd_ = -1;
};

// Runs `comando` through the shell with `entrada` on its standard input;
// its exit status (-1 when it could not run) and, in *salida, what it wrote
// on standard output and error.
int correr_comando(const std::string& comando, const std::string& entrada, std::string* salida);

}  // namespace prueba

#endif  // KOR_TESTS_COMMON_HTTP_PRUEBA_H
