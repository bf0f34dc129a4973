// par_tcp.h -- a connected pair of TCP streams on the loopback interface,
// for tests that need a real socket.
#ifndef KOR_TESTS_COMMON_PAR_TCP_H
#define KOR_TESTS_COMMON_PAR_TCP_H

#include <stdexcept>
#include <string>

#include <ace/INET_Addr.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>
#include <ace/Time_Value.h>

namespace prueba {

// Exactly `n` bytes from `stream`, or what came before the stream ended or
// `segundos` ran out.
inline std::string leer_exacto(ACE_SOCK_Stream& stream, size_t n, int segundos = 10) {
  std::string datos(n, '\0');
  ACE_Time_Value limite(segundos);
  size_t hechos = 0;
  stream.recv_n(&datos[0], n, &limite, &hechos);
  datos.resize(hechos);
  return datos;
}

// Listens on 127.0.0.1 port 0, connects to it and accepts, each step with a
// time limit. Both streams are closed by the destructor.
class ParTcp {
 public:
  ParTcp() {
    ACE_INET_Addr direccion(static_cast<u_short>(0), "127.0.0.1");
    ACE_SOCK_Acceptor aceptador;
    if (aceptador.open(direccion, 1) == -1 || aceptador.get_local_addr(direccion) == -1) {
      throw std::runtime_error("no se pudo escuchar en 127.0.0.1");
    }
    ACE_Time_Value limite(5);
    ACE_SOCK_Connector conector;
    if (conector.connect(cliente_, direccion, &limite) == -1) throw std::runtime_error("connect");
    limite = ACE_Time_Value(5);
    if (aceptador.accept(servidor_, nullptr, &limite) == -1) throw std::runtime_error("accept");
    aceptador.close();
  }
  ~ParTcp() {
    cliente_.close();
    servidor_.close();
  }
  ParTcp(const ParTcp&) = delete;
  ParTcp& operator=(const ParTcp&) = delete;

  // The accepted side: what the agent reads from.
  ACE_SOCK_Stream& servidor() { return servidor_; }
  // The connecting side: the peer that writes.
  ACE_SOCK_Stream& cliente() { return cliente_; }

 private:
  ACE_SOCK_Stream cliente_;
  ACE_SOCK_Stream servidor_;
};

}  // namespace prueba

#endif  // KOR_TESTS_COMMON_PAR_TCP_H
