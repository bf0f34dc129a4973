// TiemposHost.h -- the fixed waits of the host tasks and the clock of the
// trading window, gathered so that a test can shorten or move them (the
// defaults are the product's values).
#ifndef KOR_HOST_TIEMPOSHOST_H
#define KOR_HOST_TIEMPOSHOST_H

#include <functional>

#include <ace/Time_Value.h>

#include "support/utilidades.h"

struct TiemposHost {
  // Between two checks while data waits for a host connection.
  ACE_Time_Value espera_datos = ACE_Time_Value(2);
  // Between two looks at the listener of a start-up writer, of the
  // standard kind and of the Fix kind.
  ACE_Time_Value mirada_escucha = ACE_Time_Value(5);
  ACE_Time_Value mirada_escucha_fix = ACE_Time_Value(60);
  // After a listener that could not be opened.
  ACE_Time_Value pausa_escucha = ACE_Time_Value(5);
  // After a failure to close the listener.
  ACE_Time_Value pausa_cierre = ACE_Time_Value(1);
  // The most the client's records wait after the presentation for the
  // host's answer before they are forwarded.
  ACE_Time_Value pausa_presentacion = ACE_Time_Value(1);
  // Between the (at most ten) looks for the local writer's id.
  ACE_Time_Value espera_id = ACE_Time_Value(1);
  // The heartbeat period; zero: TEST minutes of the settings.
  ACE_Time_Value periodo_latido = ACE_Time_Value::zero;
  // The time of day, in seconds since local midnight, against which the
  // trading window is checked.
  std::function<long()> hora = [] { return segundos_del_dia(); };
};

#endif  // KOR_HOST_TIEMPOSHOST_H
