// esperas.cpp -- sleeping and measuring for the tasks.
#include "support/esperas.h"

#include <ace/Monotonic_Time_Policy.h>
#include <ace/OS_NS_unistd.h>

namespace {

// How often a sleeper looks at `parar`: often enough that a stop is seen at
// once by a person, seldom enough that a hundred idle tasks cost no
// processor time worth the name.
const ACE_Time_Value kTramo(0, 100000);

}  // namespace

ACE_Time_Value ahora_monotono() { return ACE_Monotonic_Time_Policy()(); }

bool dormir(const ACE_Time_Value& espera, const std::function<bool()>& parar) {
  const ACE_Time_Value fin = ahora_monotono() + espera;
  for (;;) {
    if (parar()) return false;
    const ACE_Time_Value ahora = ahora_monotono();
    if (ahora >= fin) return true;
    const ACE_Time_Value resto = fin - ahora;
    ACE_OS::sleep(resto < kTramo ? resto : kTramo);
  }
}

long transcurrido_ms(const ACE_Time_Value& inicio) {
  const ACE_Time_Value ahora = ahora_monotono();
  if (ahora <= inicio) return 0;
  return static_cast<long>((ahora - inicio).msec());
}
