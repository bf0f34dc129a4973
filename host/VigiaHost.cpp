// VigiaHost.cpp -- the start-up writer's rounds: the trading window, the
// wait before a reconnection, the test connection, and the listener it
// opens and watches.
#include "host/VigiaHost.h"

#include "records/roles.h"
#include "support/esperas.h"

VigiaHost::VigiaHost(NUB::Com_TCP* com, int indice, st_wrk& estado, const TiemposHost& tiempos)
    : VigiaHost("WriterHost", false, com, indice, estado, tiempos) {}

VigiaHost::VigiaHost(const char* base, bool fix, NUB::Com_TCP* com, int indice, st_wrk& estado,
                     const TiemposHost& tiempos)
    : ConexionHost(base, fix, com, indice, estado, tiempos) {}

VigiaHost::~VigiaHost() {
  // A thread still running would use what goes away below.
  if (thr_count() > 0) detener();
  wait();
}

// One round: stop, the trading window, then the host tested again.
VigiaHost::Paso VigiaHost::pasada() {
  if (estado_.stop) {
    salir_ = true;
    return Paso::fin;
  }
  if (fuera_de_ventana()) {
    const Paso paso = ventana_cerrada();
    if (paso != Paso::seguir) return paso;
  }
  return probar_host();
}

// The window has closed: an idle listener is closed and the writer
// disconnects, which asks the agent to end with -1 (the agent is started
// again from outside and waits for the window).
VigiaHost::Paso VigiaHost::ventana_cerrada() {
  anotar_fuera_de_horario();
  trazar(300, "%s::svc()=>fuerahorario=1 y conectado=%d ..\n", nombre_, conectado_.load() ? 1 : 0);
  const int conectados = acceptor_1_->conectados();
  trazar(300, "%s::svc()=>getconectados() %d ..\n", nombre_, conectados);
  if (conectados <= 0) {
    acceptor_1_->close();
    salir_ = true;
  }
  desconectar();
  cerrar_stream();
  return estado_.stop ? Paso::fin : Paso::seguir;
}

// Leaving, or the host tested: at once after a proof or at the start,
// after the reconnection wait otherwise. Every round ends disconnected (the
// test connection goes as soon as it has proved the host), so every round
// that goes on connects.
VigiaHost::Paso VigiaHost::probar_host() {
  if (salir_) return Paso::salir;
  if (!inmediato_ && !esperar_reconexion()) return Paso::salir;
  return conexion();
}

// TRECONEXION seconds, cut short by stop or leave. False: leave.
bool VigiaHost::esperar_reconexion() {
  const int segundos = estado_.cfg.get_int(seccion_, "TRECONEXION");
  trazar(10, "%s::svc()=>esperando %d segundos (%s) para reconexion\n", nombre_, segundos, seccion_);
  if (salir_) return false;
  if (segundos > 0) dormir_atento(ACE_Time_Value(segundos));
  return !salir_;
}

// Connects; once the host has answered, the listener is opened and watched,
// and the clients' writers are told which address answered.
VigiaHost::Paso VigiaHost::conexion() {
  if (conectar() != 0) {
    inmediato_ = false;  // the next round waits first
    return Paso::seguir;
  }
  trazar(15, "%s::svc()=>1=>conectado=%d salir=%d", nombre_, conectado_.load() ? 1 : 0,
         salir_.load() ? 1 : 0);
  if (salir_) return Paso::salir;
  inmediato_ = true;
  acceptor_1_->set_host_alcanzado(ip_usado_);
  if (!abrir_escucha()) return Paso::seguir;
  trazar(300, "%s::svc()=>ya fue iniciada la escucha local ..\n", nombre_);
  return supervisar();
}

bool VigiaHost::abrir_escucha() {
  if (acceptor_1_->abrir() == 0) return true;
  if (fix_) {
    trazar(0, "PROBLEMAS EN EL ESCUCHA, PARANDO TODO Y SALIENDO");
  } else {
    trazar(0, "ERROR PROBLEMAS EN EL ESCUCHA, PARANDO TODO Y SALIENDO");
  }
  // The line above is older than the retry: the agent does not stop.
  trazar(0, "%s: la escucha de la conexion %d no se abrio; se reintenta tras probar el host otra vez\n", nombre_,
         indice());
  desconectar();
  cerrar_stream();
  if (!fix_) dormir_atento(tiempos_.pausa_escucha);
  trazar(300, "%s::svc()=>se ejecuto desconectar ..\n", nombre_);
  acceptor_1_->close();
  trazar(300, "%s::svc()=>se ejecuto acceptor_1.close ..\n", nombre_);
  return false;
}

// The host answered: the test connection goes, the listener stays open, and
// every few seconds the writer looks at it (and at the window). Once the
// clients it saw have gone, or a client's writer closed the listener, the
// listener is closed and the host tested again at once, which opens it
// again. Sessions that have ended are reaped at each look.
VigiaHost::Paso VigiaHost::supervisar() {
  desconectar();
  cerrar_stream();
  trazar(300, "%s::svc()=>se ejecuto desconectar 2 ..\n", nombre_);
  bool vistos = false;
  for (;;) {
    if (fuera_de_ventana() || estado_.stop) return Paso::seguir;
    // Between looks the writer sleeps; a session's end (announced by the
    // acceptor) or a stop wakes it at once.
    dormir_hasta_aviso(tiempos_.mirada_escucha, [this, vistos] {
      return estado_.stop.load() || salir_.load() || escucha_libre(vistos);
    });
    if (estado_.stop) return Paso::seguir;
    acceptor_1_->recoger();
    if (acceptor_1_->conectados() > 0) {
      trazar(300, "%s::svc()=>getconectados>0  ..\n", nombre_);
      vistos = true;
      continue;
    }
    if (vistos || salir_ || acceptor_1_->escucha_cerrada()) {
      trazar(300, "%s::svc()=>>se ejecutara acceptor_1.close 2 ..\n", nombre_);
      acceptor_1_->close();
      trazar(300, "%s::svc()=>>se ejecuto acceptor_1.close 2 ..\n", nombre_);
      return Paso::seguir;
    }
    trazar(300, "%s::svc()=>>worker, salir %d,%d ..\n", nombre_, 0, salir_.load() ? 1 : 0);
  }
}

// Whether a look would close the listener to test the host again: no
// client is left, after clients were seen or a client's writer closed it.
bool VigiaHost::escucha_libre(bool vistos) {
  return acceptor_1_->conectados() <= 0 && (vistos || acceptor_1_->escucha_cerrada());
}

// The end: the connection shut down and closed. Its lines are those of
// every host writer's end, so that the log reads the same for both kinds
// of writer (a start-up writer has no message in hand and no local party).
void VigiaHost::terminar() {
  if (!desconectado_) desconectar();
  trazar(300, "%s::svc()=>>desconectar ...\n", nombre_);
  trazar(300, "%s::svc()=>>mb=0 ...\n", nombre_);
  cerrar_stream();
  trazar(300, "%s::svc()=>>informar desconectado ...\n", nombre_);
  trazar(15, "%s::informar_desconectado(%c)", nombre_, letra_rol(kRolGateway));
  trazar(10, "%s::svc()=>FIN THREAD\n", nombre_);
  terminado_ = true;
}
