// Tests of the session queue: what its water marks count, whether it
// remembers a HANGUP, and the turn it lends to producers that send directly.
#include "records/cola.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/par_tcp.h"
#include "platform/errores.h"
#include "records/mensajes.h"

namespace {

// Puts one-byte data messages without waiting until the queue refuses one;
// how many it took.
int llenar_de_bytes(Cola& cola, int tope) {
  for (int i = 0; i < tope; ++i) {
    MbPtr mb = crear_mensaje("x", 1);
    if (encolar(cola, mb, LimiteCola::cero) == -1) {
      EXPECT_TRUE(plataforma::es_bloqueo(errno));
      return i;
    }
  }
  return tope;
}

// A mark of ten messages' cost is reached after ten one-byte messages,
// whereas ACE's own count would take thousands; larger messages count their
// bytes as well.
TEST(ColaSesion, EachMessageCountsItsCostBesidesItsBytes) {
  const size_t marca = 10 * ColaSesion::kCosteMensaje;
  ColaSesion sesion;
  sesion.high_water_mark(marca);
  sesion.low_water_mark(marca / 2);
  EXPECT_EQ(10, llenar_de_bytes(sesion, 100000));

  Cola simple;
  simple.high_water_mark(marca);
  simple.low_water_mark(marca / 2);
  EXPECT_EQ(static_cast<int>(marca), llenar_de_bytes(simple, 100000));

  ColaSesion grandes;
  grandes.high_water_mark(marca);
  const std::string mitad(5 * ColaSesion::kCosteMensaje, 'x');
  MbPtr mb = crear_mensaje(mitad.data(), mitad.size());
  ASSERT_NE(-1, encolar(grandes, mb, LimiteCola::cero));
  EXPECT_EQ(4, llenar_de_bytes(grandes, 100));  // 5 + 1 + 4 messages' cost
}

// Room made by taking messages lets a waiting put through again.
TEST(ColaSesion, TakingMessagesMakesRoomAgain) {
  ColaSesion cola;
  cola.high_water_mark(4 * ColaSesion::kCosteMensaje);
  cola.low_water_mark(2 * ColaSesion::kCosteMensaje);
  ASSERT_EQ(4, llenar_de_bytes(cola, 100));
  for (int i = 0; i < 3; ++i) {
    ACE_Message_Block* mb = nullptr;
    ASSERT_NE(-1, cola.dequeue_head(mb));
    MbPtr(mb).reset();
  }
  EXPECT_EQ(3, llenar_de_bytes(cola, 100));
}

TEST(ColaSesion, RemembersAHangupOnceQueuedEvenAfterItIsTaken) {
  ColaSesion cola;
  MbPtr datos = crear_mensaje("x", 1);
  ASSERT_NE(-1, encolar(cola, datos, LimiteCola::cero));
  MbPtr error = crear_estado(READERERROR);
  ASSERT_NE(-1, encolar(cola, error, LimiteCola::cero));
  EXPECT_FALSE(cola.colgada());

  MbPtr hangup = crear_estado(HANGUP);
  ASSERT_NE(-1, encolar(cola, hangup, LimiteCola::cero));
  EXPECT_TRUE(cola.colgada());
  for (int i = 0; i < 3; ++i) {
    ACE_Message_Block* mb = nullptr;
    ASSERT_NE(-1, cola.dequeue_head(mb));
    MbPtr(mb).reset();
  }
  EXPECT_TRUE(cola.colgada());
}

TEST(ColaSesion, ToldDeactivatedButNotPulsed) {
  ColaSesion cola;
  cola.pulse();
  EXPECT_FALSE(cola.desactivada());
  cola.deactivate();
  EXPECT_TRUE(cola.desactivada());
  cola.activate();
  EXPECT_FALSE(cola.desactivada());
}

// A HANGUP that does not fit is not remembered: the queue stays as it was.
TEST(ColaSesion, AHangupRefusedByAFullQueueIsNotRemembered) {
  ColaSesion cola;
  cola.high_water_mark(ColaSesion::kCosteMensaje);
  ASSERT_EQ(1, llenar_de_bytes(cola, 10));
  MbPtr hangup = crear_estado(HANGUP);
  EXPECT_EQ(-1, encolar(cola, hangup, LimiteCola::cero));
  EXPECT_FALSE(cola.colgada());
}

// The direct send's turn, lending a socket the queue never touches.

// The message a taker took: its bytes, or its kind's name for a status.
std::string tomado(ACE_Message_Block* mb) {
  const MbPtr m(mb);
  if (m->msg_type() == HANGUP) return "HANGUP";
  return std::string(m->rd_ptr(), m->length());
}

// A producer takes the turn once the taker waits on an empty queue.
ACE_HANDLE esperar_turno(ColaSesion& cola) {
  ACE_HANDLE handle;
  while ((handle = cola.tomar_turno()) == ACE_INVALID_HANDLE) std::this_thread::yield();
  return handle;
}

// The turn is the producers' only while the taker waits on an empty queue:
// what the socket did not take goes back ahead of a HANGUP another producer
// put meanwhile, which the taker, woken by it, takes only after that rest;
// once closed, the turn is never lent again.
TEST(ColaSesion, TheRestOfADirectSendGoesAheadOfWhatWasPutMeanwhile) {
  prueba::ParTcp par;
  const ACE_HANDLE prestado = par.servidor().get_handle();
  ColaSesion cola;
  EXPECT_EQ(ACE_INVALID_HANDLE, cola.tomar_turno());  // not lent yet
  cola.abrir_envio_directo(prestado);
  EXPECT_EQ(ACE_INVALID_HANDLE, cola.tomar_turno());  // the taker is not waiting

  auto taker = std::async(std::launch::async, [&cola] {
    std::string tomados;
    for (int i = 0; i < 3; ++i) {
      ACE_Message_Block* mb = nullptr;
      if (cola.dequeue_head(mb) == -1) return tomados + "fallo";
      tomados += tomado(mb) + " ";
    }
    return tomados;
  });
  ASSERT_EQ(prestado, esperar_turno(cola));
  EXPECT_EQ(ACE_INVALID_HANDLE, cola.tomar_turno());  // one producer at a time

  MbPtr hangup = crear_estado(HANGUP);
  ASSERT_NE(-1, encolar(cola, hangup, LimiteCola::cero));
  MbPtr resto = crear_mensaje("cd", 2);
  MbPtr siguiente = crear_mensaje("ef", 2);
  resto->next(siguiente.release());
  cola.devolver_turno(resto.release(), true);
  EXPECT_EQ("cd ef HANGUP ", taker.get());

  // The taker waits again: the turn is lent, given back empty, then closed.
  auto otra = std::async(std::launch::async, [&cola] {
    ACE_Message_Block* mb = nullptr;
    return cola.dequeue_head(mb) == -1 ? std::string("fallo") : tomado(mb);
  });
  ASSERT_EQ(prestado, esperar_turno(cola));
  cola.devolver_turno(nullptr, true);
  cola.cerrar_envio_directo();
  EXPECT_EQ(ACE_INVALID_HANDLE, cola.tomar_turno());
  MbPtr ultimo = crear_mensaje("gh", 2);
  ASSERT_NE(-1, encolar(cola, ultimo, LimiteCola::cero));
  EXPECT_EQ("gh", otra.get());
}

// A take whose time runs out while a producer holds the turn returns only
// once the turn is back (the producer's bytes may still be going to the
// socket); the producer's send is the queue's last traffic from then on.
TEST(ColaSesion, ATakeThatRunsOutWhileTheTurnIsOutWaitsForIt) {
  prueba::ParTcp par;
  const ACE_HANDLE prestado = par.servidor().get_handle();
  ColaSesion cola;
  cola.abrir_envio_directo(prestado);
  EXPECT_EQ(InstanteCola(), cola.ultimo_envio_directo());
  auto taker = std::async(std::launch::async, [&cola] {
    ACE_Message_Block* mb = nullptr;
    InstanteCola plazo = cola.gettimeofday();
    plazo += ACE_Time_Value(0, 20000);
    const int rc = cola.dequeue_head(mb, &plazo);
    return rc == -1 && plataforma::es_bloqueo(errno);
  });
  ASSERT_EQ(prestado, esperar_turno(cola));
  const InstanteCola antes = cola.gettimeofday();
  EXPECT_EQ(std::future_status::timeout, taker.wait_for(std::chrono::milliseconds(200)));
  cola.devolver_turno(nullptr, true);
  EXPECT_TRUE(taker.get());
  EXPECT_LE(antes, cola.ultimo_envio_directo());
}

// A direct send on a socket that fills (its peer does not read) or that
// fails (its peer is gone) gives back exactly what the socket did not take,
// as one message at the head of the queue, ahead of a HANGUP put meanwhile:
// what the peer reads and then the rest are the units, in order.
struct CasoDirecto {
  const char* nombre;
  bool peer_ido;
};

void PrintTo(const CasoDirecto& caso, std::ostream* os) { *os << caso.nombre; }

class EnvioConTurno : public ::testing::TestWithParam<CasoDirecto> {};

TEST_P(EnvioConTurno, GivesBackExactlyWhatTheSocketDidNotTake) {
  prueba::ParTcp par;
  ACE_SOCK_Stream& emisor = par.servidor();
  int pequeno = 16 * 1024;  // far less than the units: the socket fills
  ASSERT_EQ(0, emisor.set_option(SOL_SOCKET, SO_SNDBUF, &pequeno, sizeof pequeno));
  if (GetParam().peer_ido) {
    linger abortar = {1, 0};  // the peer's close resets the connection
    ASSERT_EQ(0, par.cliente().set_option(SOL_SOCKET, SO_LINGER, &abortar, sizeof abortar));
    par.cliente().close();
  }
  std::string todo;
  for (int i = 0; i < 4000; ++i)
    todo += std::string(997, static_cast<char>('a' + i % 26)) + std::to_string(i);
  std::vector<plataforma::Trozo> unidades;
  for (size_t desde = 0; desde < todo.size(); desde += 1000)
    unidades.push_back(plataforma::Trozo{todo.data() + desde, std::min<size_t>(1000, todo.size() - desde)});

  ColaSesion cola;
  cola.abrir_envio_directo(emisor.get_handle());
  auto taker = std::async(std::launch::async, [&cola] {
    std::vector<std::string> tomados;
    for (int i = 0; i < 2; ++i) {
      ACE_Message_Block* mb = nullptr;
      if (cola.dequeue_head(mb) == -1) break;
      tomados.push_back(tomado(mb));
    }
    return tomados;
  });
  const ACE_HANDLE handle = esperar_turno(cola);
  MbPtr hangup = crear_estado(HANGUP);
  ASSERT_NE(-1, encolar(cola, hangup, LimiteCola::cero));
  enviar_con_turno(cola, handle, unidades.data(), unidades.size(), nullptr, plataforma::Abandono());
  const std::vector<std::string> tomados = taker.get();
  ASSERT_EQ(2u, tomados.size());
  const std::string& resto = tomados[0];
  EXPECT_EQ("HANGUP", tomados[1]);
  ASSERT_FALSE(resto.empty());
  ASSERT_LE(resto.size(), todo.size());
  EXPECT_TRUE(todo.compare(todo.size() - resto.size(), resto.size(), resto) == 0)
      << "the rest is not the tail";
  if (!GetParam().peer_ido) {
    const std::string leido = prueba::leer_exacto(par.cliente(), todo.size() - resto.size());
    EXPECT_TRUE(leido + resto == todo);
  }
}

const CasoDirecto kCasosDirectos[] = {{"PeerNotReading", false}, {"PeerGone", true}};

INSTANTIATE_TEST_SUITE_P(Socket, EnvioConTurno, ::testing::ValuesIn(kCasosDirectos),
                         [](const ::testing::TestParamInfo<CasoDirecto>& caso) { return caso.param.nombre; });

}  // namespace
