// revision_arranque.h -- the configuration check: the configuration read as
// the agent reads it, every finding and every value in force printed, and
// whether the agent would start and serve. Nothing is started and no log is
// written.
#ifndef KOR_SERVICE_REVISION_ARRANQUE_H
#define KOR_SERVICE_REVISION_ARRANQUE_H

#include <cstdio>
#include <string>

#include "control/st_wrk.h"

// Exit code of a check that found the agent would not start or not serve.
const int kRevisionFallida = 2;

// Checks `archivo` in the bin folder of `raiz` for `seccion`, with the
// store of `estado`, and prints the report on `salida`. Returns 0 when the
// agent would start and serve, kRevisionFallida when it would not.
int revisar_configuracion(st_wrk& estado, const std::string& raiz, const char* archivo, const char* seccion,
                          std::FILE* salida);

#endif  // KOR_SERVICE_REVISION_ARRANQUE_H
