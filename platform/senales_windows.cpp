// senales_windows.cpp -- Winsock reports a write to a closed peer as an
// error; there is no signal to ignore. Nor is there a signal that asks for
// the log to be reopened: the log's own daily rotation is what Windows has.
#include "platform/senales.h"

namespace plataforma {

void ignorar_escritura_sin_lector() {}

int instalar_reapertura_log(ManejadorReapertura) { return 0; }

}  // namespace plataforma
