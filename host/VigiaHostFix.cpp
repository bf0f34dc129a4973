// VigiaHostFix.cpp -- the start-up writer's rounds on a Fix-kind connection.
#include "host/VigiaHostFix.h"

VigiaHostFix::VigiaHostFix(NUB::Com_TCP* com, int indice, st_wrk& estado, const TiemposHost& tiempos)
    : VigiaHost("WriterHostFix", true, com, indice, estado, tiempos) {}

// One round: stop (which ends the loop at once), the trading window, then
// the host tested again.
VigiaHostFix::Paso VigiaHostFix::pasada() {
  if (estado_.stop) return Paso::fin;
  trazar(300, "%s::svc()=>timenow ..%d\n", nombre_, static_cast<int>(tiempos_.hora()));
  if (fuera_de_ventana()) {
    trazar(300, "%s::svc()=>ingreso timenow ..\n", nombre_);
    return noche();
  }
  return probar_host();
}

// Outside the window the listener is closed and the writer sleeps until
// the window's next start, then resumes: the agent goes on.
VigiaHostFix::Paso VigiaHostFix::noche() {
  trazar(300, "%s::svc()=>es writerhost0 valida conectividad ..\n", nombre_);
  acceptor_1_->close();
  trazar(10, "%s::svc()=>fuera del horario\n", nombre_);
  estado_.fuerahorario = true;
  conectado_ = false;
  trazar(300, "%s::svc()=>fuerahorario=1 y conectado=%d ..\n", nombre_, 0);
  const long espera = horario_.hasta_apertura(tiempos_.hora());
  trazar(300, "%s::svc()=>se duerme %d ..\n", nombre_, static_cast<int>(espera));
  // The clock decides when the night ends, looked at every second, so a
  // stop request is acted on at once and no sleep drifts past the start.
  while (fuera_de_ventana()) {
    if (!dormir_atento(ACE_Time_Value(1))) {
      trazar(300, "%s::svc()=>salir del writerhost0 ..\n", nombre_);
      break;
    }
  }
  estado_.fuerahorario = false;
  trazar(300, "%s::svc()=>fuerahorario=0 ..\n", nombre_);
  return Paso::seguir;
}

// While the window is open, a look at the listener every minute: with no
// client (or when stopping) it is closed, and the next round tests the host
// and opens it again. Sessions that have ended are reaped at each look.
VigiaHostFix::Paso VigiaHostFix::supervisar() {
  desconectar();
  cerrar_stream();
  trazar(300, "%s::svc()=>se ejecuto desconectar 2 ..\n", nombre_);
  while (!fuera_de_ventana()) {
    dormir_atento(tiempos_.mirada_escucha_fix);
    acceptor_1_->recoger();
    if (acceptor_1_->conectados() < 1 || estado_.stop || salir_) {
      acceptor_1_->close();
      trazar(300, "%s::svc()=>>se ejecuto acceptor_1.close 2 ..\n", nombre_);
      break;
    }
    trazar(300, "%s::svc()=>getconectados>0  ..\n", nombre_);
  }
  return Paso::seguir;
}
