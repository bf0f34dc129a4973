// esperas.cpp -- sleeping and measuring for the tasks.
#include "support/esperas.h"

#include <ace/OS_NS_sys_time.h>
#include <ace/OS_NS_unistd.h>

namespace {

const ACE_Time_Value kTramo(0, 10000);  // how often a sleeper looks at `parar`

}  // namespace

bool dormir(const ACE_Time_Value& espera, const std::function<bool()>& parar) {
  const ACE_Time_Value fin = ACE_OS::gettimeofday() + espera;
  for (;;) {
    if (parar()) return false;
    const ACE_Time_Value ahora = ACE_OS::gettimeofday();
    if (ahora >= fin) return true;
    const ACE_Time_Value resto = fin - ahora;
    ACE_OS::sleep(resto < kTramo ? resto : kTramo);
  }
}

long transcurrido_ms(const ACE_Time_Value& inicio) {
  const ACE_Time_Value ahora = ACE_OS::gettimeofday();
  if (ahora <= inicio) return 0;
  return static_cast<long>((ahora - inicio).msec());
}
