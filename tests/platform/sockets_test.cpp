// Tests of the gathered sends of the platform layer, on a loopback TCP pair
// whose buffers are kept small so that sends are cut short.
#include "platform/sockets.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <ace/Time_Value.h>
#include <ace/os_include/netinet/os_tcp.h>
#include <gtest/gtest.h>

#include "common/par_tcp.h"
#include "platform/errores.h"

namespace {

// Pieces of assorted lengths, empty ones among them, and their bytes in
// order.
struct Piezas {
  explicit Piezas(int cantidad) {
    for (int i = 0; i < cantidad; ++i) {
      std::string pieza(static_cast<size_t>(i * 37 % 900), '\0');
      for (size_t j = 0; j < pieza.size(); ++j) pieza[j] = static_cast<char>('a' + (i + j) % 26);
      textos.push_back(pieza);
      todo += pieza;
    }
    for (const std::string& t : textos) trozos.push_back(plataforma::Trozo{t.data(), t.size()});
  }
  std::vector<std::string> textos;
  std::vector<plataforma::Trozo> trozos;
  std::string todo;
};

void achicar(prueba::ParTcp& par) {
  int tam = 32768;
  par.cliente().set_option(SOL_SOCKET, SO_SNDBUF, &tam, sizeof tam);
  par.servidor().set_option(SOL_SOCKET, SO_RCVBUF, &tam, sizeof tam);
  int si = 1;  // small segments go at once, not behind delayed acknowledgements
  par.cliente().set_option(IPPROTO_TCP, TCP_NODELAY, &si, sizeof si);
}

// A call that goes on from `*hechos` while the peer reads: the reader gets
// every byte of `piezas` once, in order.
void enviar_resto(prueba::ParTcp& par, const Piezas& piezas, size_t* hechos) {
  std::string recibido;
  std::thread lector([&] { recibido = prueba::leer_exacto(par.servidor(), piezas.todo.size(), 30); });
  const ACE_Time_Value limite(30);
  EXPECT_EQ(0, plataforma::enviar_todo_v(par.cliente().get_handle(), piezas.trozos.data(),
                                         static_cast<int>(piezas.trozos.size()), hechos, &limite));
  lector.join();
  EXPECT_EQ(piezas.todo, recibido);
}

// More pieces than one system call takes, through a socket that fills: the
// reader gets every byte once, in order.
TEST(EnviarTodoV, EveryPieceArrivesOnceAndInOrder) {
  prueba::ParTcp par;
  achicar(par);
  const Piezas piezas(300);
  std::string recibido;
  std::thread lector([&] { recibido = prueba::leer_exacto(par.servidor(), piezas.todo.size(), 30); });
  size_t hechos = 0;
  const ACE_Time_Value limite(30);
  EXPECT_EQ(0, plataforma::enviar_todo_v(par.cliente().get_handle(), piezas.trozos.data(),
                                         static_cast<int>(piezas.trozos.size()), &hechos, &limite));
  lector.join();
  EXPECT_EQ(piezas.todo.size(), hechos);
  EXPECT_EQ(piezas.todo, recibido);
}

// A call that runs out of time with the socket full leaves *hechos where it
// stopped (inside a piece, as a rule); the next call goes on from there
// without sending a byte twice.
TEST(EnviarTodoV, GoesOnWhereATimedOutCallStopped) {
  prueba::ParTcp par;
  achicar(par);
  const Piezas piezas(600);
  size_t hechos = 0;
  const ACE_Time_Value corto(0, 50000);
  const int n = static_cast<int>(piezas.trozos.size());
  ASSERT_EQ(-1, plataforma::enviar_todo_v(par.cliente().get_handle(), piezas.trozos.data(), n, &hechos, &corto));
  EXPECT_TRUE(plataforma::es_limite_tiempo(errno));
  EXPECT_GT(hechos, 0u);
  EXPECT_LT(hechos, piezas.todo.size());
  enviar_resto(par, piezas, &hechos);
}

// A send that waits for room on a full socket is given up as soon as its
// Abandono says so, long before its time limit, with *hechos where it
// stopped; a later call goes on from there without a byte sent twice.
TEST(EnviarTodoV, AWaitForRoomIsGivenUpAtOnceWhenAsked) {
  prueba::ParTcp par;
  achicar(par);
  const Piezas piezas(600);
  const int n = static_cast<int>(piezas.trozos.size());
  std::atomic<bool> abandonar{false};
  std::promise<void> esperando;  // the send has met a full socket
  std::atomic<bool> avisado{false};
  const plataforma::Abandono abandono = [&] {
    if (!avisado.exchange(true)) esperando.set_value();
    return abandonar.load();
  };
  size_t hechos = 0;
  int rc = 0;
  int error = 0;
  std::thread envio([&] {
    const ACE_Time_Value limite(60);
    rc = plataforma::enviar_todo_v(par.cliente().get_handle(), piezas.trozos.data(), n, &hechos, &limite, abandono);
    error = errno;
  });
  ASSERT_EQ(std::future_status::ready, esperando.get_future().wait_for(std::chrono::seconds(30)));
  const auto inicio = std::chrono::steady_clock::now();
  abandonar = true;
  envio.join();
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(2));
  EXPECT_EQ(-1, rc);
  EXPECT_TRUE(plataforma::es_abandono(error)) << error;
  EXPECT_GT(hechos, 0u);
  EXPECT_LT(hechos, piezas.todo.size());

  enviar_resto(par, piezas, &hechos);
}

}  // namespace
