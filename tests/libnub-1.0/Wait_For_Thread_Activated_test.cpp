// Tests of the two-party start barrier.
#include "libnub-1.0/Wait_For_Thread_Activated.h"

#include <atomic>
#include <future>

#include <gtest/gtest.h>

namespace {

TEST(WaitForThreadActivated, StarterReturnsOnlyAfterTheThreadHasArrived) {
  NUB::Wait_For_Thread_Activated barrera;
  for (int vuelta = 0; vuelta < 3; ++vuelta) {  // the same barrier serves every start
    std::atomic<bool> listo{false};
    auto hilo = std::async(std::launch::async, [&] {
      listo = true;  // what the thread prepares before it releases its starter
      return barrera.esperar_activacion();
    });
    EXPECT_EQ(0, barrera.esperar_activacion());
    EXPECT_TRUE(listo);
    EXPECT_EQ(0, hilo.get());
  }
}

TEST(WaitForThreadActivated, CancelReleasesAStarterWhoseThreadNeverCame) {
  NUB::Wait_For_Thread_Activated barrera;
  auto arrancador = std::async(std::launch::async, [&] { return barrera.esperar_activacion(); });
  // Cancelling before or after the starter waits: either way it returns -1.
  EXPECT_EQ(0, barrera.cancelar_activacion());
  EXPECT_EQ(-1, arrancador.get());
  EXPECT_EQ(-1, barrera.esperar_activacion());
}

}  // namespace
