// Trazas.cpp -- null-safe log lines and dumps of a task.
#include "control/Trazas.h"

#include <cstdarg>

void Trazas::trazar(int nivel, const char* formato, ...) const {
  if (!traza(nivel)) return;
  va_list argumentos;
  va_start(argumentos, formato);
  estado_.log->glog_i(nivel, formato, argumentos);
  va_end(argumentos);
}

void Trazas::volcar(int nivel, bool ebcdic, const void* datos, int n) const {
  if (n > 0 && traza(nivel)) estado_.log->volcar(nivel, ebcdic, datos, n);
}
