// WriterHostFix.cpp -- a client's session on a Fix-kind connection.
#include "host/WriterHostFix.h"

#include "host/ReaderHostFix.h"

namespace {

const int kReintentosDecola = 5;

}  // namespace

WriterHostFix::WriterHostFix(NUB::Com_TCP* com, int indice, short es_mcas, st_wrk& estado,
                             const TiemposHost& tiempos)
    : WriterHost("WriterHostFix", true, com, indice, es_mcas, estado, tiempos) {}

LectorHost* WriterHostFix::nuevo_reader() { return new ReaderHostFix(enlaces_reader(), estado_); }

// One round: stop (which ends the loop at once), the trading window (only
// traced: the session goes on through the night), then the session's next
// step.
WriterHostFix::Paso WriterHostFix::pasada() {
  if (estado_.stop) return Paso::fin;
  trazar(300, "%s::svc()=>timenow ..%d\n", nombre_, static_cast<int>(tiempos_.hora()));
  if (fuera_de_ventana()) trazar(300, "%s::svc()=>ingreso timenow ..\n", nombre_);
  return atender();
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
