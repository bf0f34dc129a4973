// WriterHostFix.cpp -- the writer loop of a Fix-kind connection.
#include "host/WriterHostFix.h"

#include "host/ReaderHostFix.h"

namespace {

const int kReintentosDecola = 5;

}  // namespace

WriterHostFix::WriterHostFix(NUB::Com_TCP* com, int indice, short es_mcas, st_wrk& estado,
                             const TiemposHost& tiempos)
    : WriterHost("WriterHostFix", true, com, indice, es_mcas, estado, tiempos) {}

LectorHost* WriterHostFix::nuevo_reader() { return new ReaderHostFix(enlaces_reader(), estado_); }

int WriterHostFix::svc() {
  arrancar();
  periodo_latido_ = 0;  // no heartbeats on a Fix-kind connection
  Paso paso = Paso::seguir;
  while (activo_ && paso == Paso::seguir) paso = pasada_fix();
  if (paso == Paso::salir) salida();
  terminar();
  return 0;
}

// One round: stop (which ends the loop at once), the trading window, the
// connection, then one message.
WriterHostFix::Paso WriterHostFix::pasada_fix() {
  if (estado_.stop) return Paso::fin;
  trazar(300, "%s::svc()=>timenow ..%d\n", nombre_, static_cast<int>(tiempos_.hora()));
  if (fuera_de_ventana()) {
    trazar(300, "%s::svc()=>ingreso timenow ..\n", nombre_);
    if (es_startup()) return noche();
  }
  if (salir_) return Paso::salir;
  if (!conectado_) {
    if (!inmediato_ && !esperar_reconexion()) return Paso::salir;
    if (!conectado_) return conexion();
  }
  return atender_cola();
}

// Outside the window a Fix-kind start-up writer closes its listener and
// sleeps until the window's next start, then resumes: the agent goes on.
WriterHostFix::Paso WriterHostFix::noche() {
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
WriterHostFix::Paso WriterHostFix::supervisar() {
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

// A Fix-kind session: the reader started, whatever came before cleared. The
// listener stays open: a Fix-kind connection serves several clients at once.
WriterHostFix::Paso WriterHostFix::abrir_sesion() {
  if (!iniciar_reader()) return Paso::seguir;  // disconnected: the next round leaves
  trazar(300, "%s::svc()=>>iniciar reader  OK...\n", nombre_);
  trazar(10, "%s::svc=>MENSAJES PENDIENTES =%d\n", nombre_, static_cast<int>(msg_queue()->message_count()));
  msg_queue()->flush();
  trazar(300, "%s::svc()=>>flush del queue...\n", nombre_);
  sesion_en_pie();
  reintentos_decola_ = kReintentosDecola;
  return salir_ ? Paso::salir : Paso::seguir;
}
