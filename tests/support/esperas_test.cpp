// Tests of the tasks' sleeps: a stop request ends them early, every sleeper
// of the process hears a wake-up, and a sleep nobody stops lasts its time.
#include "support/esperas.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using std::chrono::seconds;

// A sleeper on its own thread, with a stop flag of its own and a count of
// the times its sleep asked about it.
class Dormido {
 public:
  explicit Dormido(const ACE_Time_Value& espera)
      : resultado_(std::async(std::launch::async, [this, espera] {
          return dormir(espera, [this] {
            preguntas_.fetch_add(1);
            return parar_.load();
          });
        })) {}

  // Waits (on the data, not the clock) until the sleep has asked once.
  void esperar_pregunta() const {
    while (preguntas_.load() == 0) std::this_thread::yield();
  }
  void parar() { parar_ = true; }
  // The sleep's result, once it has returned within `limite`.
  bool termino(seconds limite) { return resultado_.wait_for(limite) == std::future_status::ready; }
  bool resultado() { return resultado_.get(); }

 private:
  std::atomic<bool> parar_{false};
  std::atomic<int> preguntas_{0};
  std::future<bool> resultado_;
};

TEST(Dormir, AStopRequestAnnouncedEndsEverySleepEarly) {
  // Sleeps of an hour: only the request can end them within the test.
  std::vector<std::unique_ptr<Dormido>> dormidos;
  for (int i = 0; i < 8; ++i) dormidos.emplace_back(new Dormido(ACE_Time_Value(3600)));
  for (auto& d : dormidos) d->esperar_pregunta();
  for (auto& d : dormidos) d->parar();
  avisar_dormidos();
  for (auto& d : dormidos) {
    ASSERT_TRUE(d->termino(seconds(60)));
    EXPECT_FALSE(d->resultado());
  }
}

TEST(Dormir, AWakeUpWithoutARequestLeavesTheSleepGoingToItsEnd) {
  Dormido dormido(ACE_Time_Value(0, 300000));
  dormido.esperar_pregunta();
  avisar_dormidos();  // nothing to stop: the sleep goes on
  ASSERT_TRUE(dormido.termino(seconds(60)));
  EXPECT_TRUE(dormido.resultado());
}

TEST(Dormir, ARequestAlreadySetEndsTheSleepBeforeItStarts) {
  int preguntas = 0;
  EXPECT_FALSE(dormir(ACE_Time_Value(3600), [&] { return ++preguntas > 0; }));
  EXPECT_EQ(1, preguntas);
  EXPECT_TRUE(dormir(ACE_Time_Value::zero, [] { return false; }));
}

}  // namespace
