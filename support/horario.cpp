// horario.cpp -- the trading window read from the settings.
#include "support/horario.h"

#include "control/Configuracion.h"
#include "support/utilidades.h"

Horario Horario::leer(Configuracion& cfg, const char* seccion) {
  return Horario(segundos_de_hora(cfg.get(seccion, "STARTTIME"), kDesdeDefecto),
                 segundos_de_hora(cfg.get(seccion, "ENDTIME"), kHastaDefecto));
}
