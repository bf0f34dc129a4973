// esperas.h -- sleeping in short slices that notice a stop request, and
// measuring elapsed time, for the tasks' fixed waits.
//
// Both follow the monotonic clock: a step of the system clock neither
// lengthens nor shortens a wait or a window. Only the trading window reads
// the wall clock.
#ifndef KOR_SUPPORT_ESPERAS_H
#define KOR_SUPPORT_ESPERAS_H

#include <functional>

#include <ace/Time_Value.h>

// The monotonic clock's time: a start for transcurrido_ms, meaningless as a
// date.
ACE_Time_Value ahora_monotono();

// Sleeps `espera` in short slices, returning early (false) once `parar`
// answers true.
bool dormir(const ACE_Time_Value& espera, const std::function<bool()>& parar);

// Milliseconds since `inicio`, an instant taken with ahora_monotono().
long transcurrido_ms(const ACE_Time_Value& inicio);

#endif  // KOR_SUPPORT_ESPERAS_H
