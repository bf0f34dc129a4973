// EstadoSesion_test.cpp -- what one session learns from the host's answer.
#include "records/EstadoSesion.h"

#include <cstring>
#include <thread>

#include <gtest/gtest.h>

namespace {

// A reader that sees the answer also sees the flag and the key written
// before it; a key is seen whole, and a second one never replaces the first.
TEST(EstadoSesion, AnswerPublishesFlagAndKeyWrittenBeforeItAndKeepsTheFirstKey) {
  EstadoSesion sesion;
  unsigned char leida[EstadoSesion::kClave + 1];
  EXPECT_FALSE(sesion.respuesta());
  EXPECT_FALSE(sesion.encriptar());
  EXPECT_FALSE(sesion.clave(leida));

  unsigned char primera[EstadoSesion::kClave];
  unsigned char segunda[EstadoSesion::kClave];
  std::memset(primera, 0x5A, sizeof primera);
  std::memset(segunda, 0x11, sizeof segunda);
  std::thread lector([&sesion] {
    while (!sesion.respuesta()) std::this_thread::yield();
    ASSERT_TRUE(sesion.encriptar());
    unsigned char vista[EstadoSesion::kClave + 1];
    ASSERT_TRUE(sesion.clave(vista));
    for (size_t i = 0; i < EstadoSesion::kClave; ++i) ASSERT_EQ(0x5A, vista[i]);
  });
  sesion.set_clave(primera);
  sesion.set_encriptar(true);
  sesion.set_respuesta();
  lector.join();

  sesion.set_clave(segunda);
  ASSERT_TRUE(sesion.clave(leida));
  EXPECT_EQ(0, std::memcmp(primera, leida, EstadoSesion::kClave));
  EXPECT_EQ(0, leida[EstadoSesion::kClave]);
}

}  // namespace
