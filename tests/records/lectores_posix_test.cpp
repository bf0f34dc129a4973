// Tests of the record reader that watch its thread wait in a receive, which
// only Linux's /proc shows.
#include "records/lectores.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/estado_prueba.h"
#include "common/par_tcp.h"

namespace {

// The state letter of thread `tid` of this process ('S': asleep).
char estado_hilo(long tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string linea;
  std::getline(stat, linea);
  const size_t fin = linea.rfind(')');
  return fin != std::string::npos && fin + 2 < linea.size() ? linea[fin + 2] : '?';
}

// Below log level 75 a receive on a socket that holds nothing waits for the
// first bytes, then takes at once whatever came with them: a record sent in
// one piece comes in one receive, where asking what is pending first gave
// its first 5 bytes alone.
TEST(LectoresEspera, AReceiveThatWaitedTakesWhatCameWithTheFirstBytes) {
  prueba::EstadoPrueba prueba(0);
  prueba::ParTcp par;
  ACE_HANDLE handle = par.servidor().get_handle();
  char buffer[64] = {};
  std::atomic<long> tid{0};
  auto lectura = std::async(std::launch::async, [&] {
    tid = ::syscall(SYS_gettid);
    int leidos = 0;
    return REGKOR_Read(buffer, sizeof buffer, &handle, &leidos, nullptr, "LocalReader7", true, prueba.estado());
  });
  const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (tid == 0 || estado_hilo(tid) != 'S') {
    ASSERT_LT(std::chrono::steady_clock::now(), fin) << "the receive never waited";
    std::this_thread::yield();
  }
  ASSERT_EQ(8, par.cliente().send_n("12345678", 8));
  EXPECT_EQ(8, lectura.get());
  EXPECT_EQ("12345678", std::string(buffer, 8));
}

}  // namespace
