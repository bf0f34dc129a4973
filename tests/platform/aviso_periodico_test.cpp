// Tests of the periodic notice: it comes every period while the work lasts,
// never once it has been ended, and gives up after its maximum.
#include "platform/aviso_periodico.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;

class Avisos {
 public:
  void contar() {
    std::lock_guard<std::mutex> guard(mtx_);
    ++cuenta_;
    cambio_.notify_all();
  }
  bool esperar(int n) {
    std::unique_lock<std::mutex> guard(mtx_);
    return cambio_.wait_for(guard, std::chrono::seconds(10), [&] { return cuenta_ >= n; });
  }
  int cuenta() {
    std::lock_guard<std::mutex> guard(mtx_);
    return cuenta_;
  }

 private:
  std::mutex mtx_;
  std::condition_variable cambio_;
  int cuenta_ = 0;
};

TEST(AvisoPeriodicoTest, NoticesComeWhileTheWorkLastsAndNeverAfterItsEnd) {
  Avisos avisos;
  plataforma::AvisoPeriodico aviso([&] { avisos.contar(); }, milliseconds(10), 1000);
  ASSERT_TRUE(avisos.esperar(3));
  aviso.terminar();
  const int al_terminar = avisos.cuenta();
  aviso.terminar();  // a second end is harmless
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(al_terminar, avisos.cuenta());
}

TEST(AvisoPeriodicoTest, EndingBeforeTheFirstPeriodGivesNoNotice) {
  std::atomic<int> avisos{0};
  {
    plataforma::AvisoPeriodico aviso([&] { ++avisos; }, std::chrono::hours(1), 1000);
  }
  EXPECT_EQ(0, avisos.load());
}

TEST(AvisoPeriodicoTest, StopsAfterItsMaximum) {
  Avisos avisos;
  plataforma::AvisoPeriodico aviso([&] { avisos.contar(); }, milliseconds(1), 3);
  ASSERT_TRUE(avisos.esperar(3));
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(3, avisos.cuenta());
}

}  // namespace
