// EstadoSesion_test.cpp -- what one session learns from the host's answer.
#include "records/EstadoSesion.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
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

// A wait for the answer ends as soon as the host reader records the answer,
// or a stop is signalled, and otherwise when its time runs out.
TEST(EstadoSesion, AWaitForTheAnswerEndsAtTheAnswerAtAStopOrAtItsTime) {
  using Espera = EstadoSesion::Espera;
  enum class Accion { responder, parar, nada };
  const struct {
    const char* nombre;
    Accion accion;
    ACE_Time_Value espera;
    Espera resultado;
  } kCasos[] = {
      {"the answer", Accion::responder, ACE_Time_Value(30), Espera::respondida},
      {"a stop", Accion::parar, ACE_Time_Value(30), Espera::parada},
      {"nothing", Accion::nada, ACE_Time_Value(0, 200000), Espera::vencida},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    EstadoSesion sesion;
    std::atomic<bool> parar{false};
    std::atomic<bool> dentro{false};
    const auto inicio = std::chrono::steady_clock::now();
    auto espera = std::async(std::launch::async, [&] {
      return sesion.esperar_respuesta(c.espera, [&] {
        dentro = true;
        return parar.load();
      });
    });
    while (!dentro) std::this_thread::yield();  // the waiter has looked once
    if (c.accion == Accion::responder) sesion.set_respuesta();
    if (c.accion == Accion::parar) {
      parar = true;
      sesion.despertar();
    }
    EXPECT_EQ(c.resultado, espera.get());
    const auto transcurrido = std::chrono::steady_clock::now() - inicio;
    if (c.accion == Accion::nada) {
      EXPECT_GE(transcurrido, std::chrono::milliseconds(190));
    } else {
      EXPECT_LT(transcurrido, std::chrono::seconds(5));
    }
  }
}

}  // namespace
