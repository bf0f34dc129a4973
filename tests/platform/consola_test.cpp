// Tests of the console stop events: each signal calls the handler once, on a
// thread other than the interrupted one, and does not end the process.
#include "platform/consola.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace {

std::mutex g_lock;
std::condition_variable g_aviso;
int g_llamadas = 0;                // guarded by g_lock
std::thread::id g_hilo_manejador;  // guarded by g_lock

void manejador() {
  std::lock_guard<std::mutex> guard(g_lock);
  ++g_llamadas;
  g_hilo_manejador = std::this_thread::get_id();
  g_aviso.notify_all();
}

bool esperar_llamadas(int cuantas) {
  std::unique_lock<std::mutex> guard(g_lock);
  return g_aviso.wait_for(guard, std::chrono::seconds(10), [cuantas] { return g_llamadas >= cuantas; });
}

TEST(Consola, EveryStopSignalCallsTheHandlerOnAnotherThread) {
  ASSERT_EQ(0, plataforma::instalar_manejador_consola(manejador));
  int esperadas = 0;
  for (int senal : {SIGINT, SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(senal);
    ASSERT_EQ(0, std::raise(senal));
    ASSERT_TRUE(esperar_llamadas(++esperadas));
  }
  std::lock_guard<std::mutex> guard(g_lock);
  EXPECT_EQ(4, g_llamadas);
  EXPECT_NE(std::this_thread::get_id(), g_hilo_manejador);
}

}  // namespace
