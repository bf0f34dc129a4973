// esperas.h -- sleeping in short slices that notice a stop request, and
// measuring elapsed time, for the tasks' fixed waits.
#ifndef KOR_SUPPORT_ESPERAS_H
#define KOR_SUPPORT_ESPERAS_H

#include <functional>

#include <ace/Time_Value.h>

// Sleeps `espera` in short slices, returning early (false) once `parar`
// answers true.
bool dormir(const ACE_Time_Value& espera, const std::function<bool()>& parar);

// Milliseconds since `inicio`; 0 when the clock has gone back past it.
long transcurrido_ms(const ACE_Time_Value& inicio);

#endif  // KOR_SUPPORT_ESPERAS_H
