// Tests of the session queue: what its water marks count, and whether it
// remembers a HANGUP.
#include "records/cola.h"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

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

}  // namespace
