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

// Sleeps `espera`, returning early (false) once `parar` answers true.
// `parar` is asked at the start, whenever avisar_dormidos() is called, and
// at least once a second in any case.
bool dormir(const ACE_Time_Value& espera, const std::function<bool()>& parar);

// As dormir(), but `parar` is asked only at the start and at each
// avisar_dormidos(): for waits whose every reason to end early is announced
// (an idle task then costs nothing until its time has passed).
bool dormir_hasta_aviso(const ACE_Time_Value& espera, const std::function<bool()>& parar);

// Wakes every dormir() of the process so that each asks its `parar` again.
// Whoever sets what a sleeper's `parar` reads (a stop request) calls it
// afterwards, so that the sleeper sees the request at once.
void avisar_dormidos();

// Milliseconds since `inicio`, an instant taken with ahora_monotono().
long transcurrido_ms(const ACE_Time_Value& inicio);

#endif  // KOR_SUPPORT_ESPERAS_H
