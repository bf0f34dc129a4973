// esperas.cpp -- sleeping and measuring for the tasks.
#include "support/esperas.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include <ace/Monotonic_Time_Policy.h>

namespace {

// The longest a sleeper goes without asking `parar` when nobody wakes it: a
// request whose setter does not call avisar_dormidos() is still seen within
// it, while a hundred idle tasks cost no processor time worth the name.
const ACE_Time_Value kTramo(1);

// The wake-ups: a count that avisar_dormidos() raises, and the sleepers
// waiting for it to change.
struct Avisos {
  std::mutex mtx;
  std::condition_variable cambio;
  uint64_t cuenta = 0;
};

Avisos& avisos() {
  static Avisos* const a = new Avisos;  // never destroyed: sleepers may outlive static destruction
  return *a;
}

// Sleeps as dormir() says, waking at the latest every `tramo_mayor` to ask
// `parar` again.
bool dormir_en_tramos(const ACE_Time_Value& espera, const std::function<bool()>& parar,
                      const ACE_Time_Value& tramo_mayor) {
  const ACE_Time_Value fin = ahora_monotono() + espera;
  Avisos& a = avisos();
  for (;;) {
    // The count is read before `parar` is asked: a request set after this
    // read has also raised the count, and the wait below ends at once.
    uint64_t vista;
    {
      std::lock_guard<std::mutex> lock(a.mtx);
      vista = a.cuenta;
    }
    if (parar()) return false;
    const ACE_Time_Value ahora = ahora_monotono();
    if (ahora >= fin) return true;
    const ACE_Time_Value resto = fin - ahora;
    const ACE_Time_Value tramo = resto < tramo_mayor ? resto : tramo_mayor;
    std::unique_lock<std::mutex> lock(a.mtx);
    a.cambio.wait_for(lock, std::chrono::microseconds(tramo.usec() + tramo.sec() * 1000000LL),
                      [&] { return a.cuenta != vista; });
  }
}

}  // namespace

ACE_Time_Value ahora_monotono() { return ACE_Monotonic_Time_Policy()(); }

bool dormir(const ACE_Time_Value& espera, const std::function<bool()>& parar) {
  return dormir_en_tramos(espera, parar, kTramo);
}

bool dormir_hasta_aviso(const ACE_Time_Value& espera, const std::function<bool()>& parar) {
  return dormir_en_tramos(espera, parar, espera);
}

void avisar_dormidos() {
  Avisos& a = avisos();
  {
    std::lock_guard<std::mutex> lock(a.mtx);
    ++a.cuenta;
  }
  a.cambio.notify_all();
}

long transcurrido_ms(const ACE_Time_Value& inicio) {
  const ACE_Time_Value ahora = ahora_monotono();
  if (ahora <= inicio) return 0;
  return static_cast<long>((ahora - inicio).msec());
}
