// tiempos.h -- the fixed waits of the local tasks, gathered so that a test
// can shorten them (the defaults are the product's values).
#ifndef KOR_LOCAL_TIEMPOS_H
#define KOR_LOCAL_TIEMPOS_H

#include <ace/Time_Value.h>

#include "support/esperas.h"

struct TiemposLocales {
  // Between two questions to the host writer while the host is not
  // connected (the writer also wakes its readers when its session stands).
  // Zero: the readers' own default, 1 s.
  ACE_Time_Value espera_host = ACE_Time_Value::zero;
  // Between two looks for the session key that the host reader derives.
  ACE_Time_Value espera_clave = ACE_Time_Value(1);
  // How long a write to the client may wait for room. Zero: TIMEOUT
  // seconds of the settings.
  ACE_Time_Value limite_escritura = ACE_Time_Value::zero;
};

#endif  // KOR_LOCAL_TIEMPOS_H
