// LectorLocal.cpp -- start, stop and end steps of the local readers.
#include "local/LectorLocal.h"

#include <cstdio>
#include <new>

#include <ace/OS_NS_sys_socket.h>

#include "local/tiempos.h"
#include "platform/sockets.h"
#include "records/EstadoSesion.h"
#include "support/utilidades.h"

// Starts, stops and winds down the thread of a local reader. iniciar launches it; detener and
// parar_hilo raise the flags, wake its waits, cut the socket's reading side and join it. At the
// thread's own end, terminar tells the host writer through its queue. stop_ ends the sleeps and
// the puts of encolar_host, while detenido_ marks a stop asked for through detener or parar_hilo
// and is what the closing messages look at.
LectorLocal::LectorLocal(const char* base, bool fix, const EnlacesLector& enlaces, st_wrk& estado,
                         const char* seccion, const TiemposLocales& tiempos, ACE_Thread_Manager* hilos)
    : TareaCola(hilos),
      Trazas(estado),
      enlaces_(enlaces),
      seccion_(seccion),
      tiempos_(tiempos),
      base_(base),
      fix_(fix) {
  std::snprintf(nombre_, sizeof nombre_, "%s", base_);
}

LectorLocal::~LectorLocal() { trazar(10, "%s::~%s", nombre_, nombre_); }

// numero_ must be set before this call: with 5012 the name becomes base_ followed by 5012, cut to
// fit nombre_.
int LectorLocal::iniciar() {
  // The name is complete before the thread exists: the thread prints it.
  std::snprintf(nombre_, sizeof nombre_, "%s%d", base_, numero_);
  if (activate() == -1) {
    if (traza(0)) trazar(0, "%s::iniciar()=>ERROR ACTIVANDO THREAD %s\n", nombre_, texto_errno_s().c_str());
    return -1;
  }
  barrera_.esperar_activacion();
  return 0;
}

int LectorLocal::detener() {
  const int hilos = static_cast<int>(thr_count());
  trazar(10, "%s::detener()=>%d\n", nombre_, hilos);
  if (hilos > 0) {
    // The flags are raised before the wake-ups: a wait that is woken tests stop_ again, and would
    // go back to sleep if it were still false.
    detenido_ = true;
    stop_ = true;
    avisar_dormidos();
    despertar_sesion();
    cerrar_lectura();
    trazar(10, "%s::detener()=> esperando fin...\n", nombre_);
  }
  wait();  // also joins a thread that has already ended
  trazar(10, "%s::detener()=>fin\n", nombre_);
  return 0;
}

// The same steps as detener, in the same order, without its trace lines.
void LectorLocal::parar_hilo() {
  if (thr_count() > 0) {
    detenido_ = true;
    stop_ = true;
    avisar_dormidos();
    despertar_sesion();
    cerrar_lectura();
  }
  wait();
}

void LectorLocal::despertar_sesion() {
  if (enlaces_.conexion != nullptr) enlaces_.conexion->sesion().despertar();
}

// The handle itself stays open, since it belongs to the writer, whose destruction closes it.
void LectorLocal::cerrar_lectura() {
  if (enlaces_.socket != nullptr && *enlaces_.socket != ACE_INVALID_HANDLE) {
    plataforma::cortar_lectura(*enlaces_.socket);
  }
}

int LectorLocal::encolar_host(MbPtr& mb, int segundos) {
  return encolar_atento(cola_host(), mb, segundos, [this] { return stop_.load(); });
}

bool LectorLocal::dormir_hasta_detener(const ACE_Time_Value& espera) {
  return dormir(espera, [this] { return stop_.load(); });
}

bool LectorLocal::esperar_sesion(const ACE_Time_Value& espera) {
  // The connection is asked again because the sleep can end by time, stop or connection; a stop
  // that finds the session connected still gives true.
  dormir(espera, [this] { return stop_.load() || enlaces_.conexion->esta_conectado(); });
  return enlaces_.conexion->esta_conectado();
}

void LectorLocal::terminar(bool sin_conexion) {
  trazar(10, "%s::svc()=>saliendo...", nombre_);
  cerrar_lectura();
  // The diagnostic goes ahead of the HANGUP, which closes the sequence. With sin_conexion true the
  // test ends there and conexion is not touched.
  if (!sin_conexion && enlaces_.conexion->esta_conectado()) enviar_readererror();
  enviar_hangup();
  trazar(10, "%s::svc()=> FIN", nombre_);
}

void LectorLocal::enviar_readererror() {
  MbPtr mb;
  try {
    mb = crear_estado(READERERROR);
  } catch (const std::bad_alloc& e) {
    if (fix_) {
      trazar(0, "%s::Svc() badalloc Error new mb6 %s\n", nombre_, e.what());
    } else {
      trazar(0, "%s::Svc() badalloc ERROR new mb6 %s\n", nombre_, e.what());
    }
    return;
  }
  // Gives up on detenido_, not stop_, so a reader with only stop_ set can still deliver its
  // diagnostic. A failure is at most logged, and terminar goes on to the HANGUP.
  if (encolar_atento(cola_host(), mb, estado_.cfg.get_int(seccion_, "TIME_QUEUE"),
                     [this] { return detenido_.load(); }) == -1 &&
      !detenido_ && traza(0)) {
    trazar(0, "%s::svc()=>ERROR ENCOLANDO DIAGNOSTICO PARA HOST %s\n", nombre_, texto_errno_s().c_str());
  }
}

void LectorLocal::enviar_hangup() {
  MbPtr mb;
  try {
    mb = crear_estado(HANGUP);
  } catch (const std::bad_alloc& e) {
    if (fix_) {
      trazar(0, "%s::Svc() badalloc Error new mb7 %s\n", nombre_, e.what());
    } else {
      trazar(0, "%s::Svc() badalloc ERROR new mb7 %s\n", nombre_, e.what());
    }
    return;
  }
  if (encolar_atento(cola_host(), mb, 0, [this] { return detenido_.load(); }) == -1) {
    if (!detenido_ && traza(0))
      trazar(0, "%s::svc()=>ERROR ENCOLANDO HANGUP AL WRITER-HOST %s\n", nombre_, texto_errno_s().c_str());
    // Stopped while the host writer's queue stays full: the host writer
    // still learns that the client has gone, from a queue that fails.
    if (detenido_) cola_host().deactivate();
    return;
  }
  trazar(0, "%s::svc()=>ENCOLANDO HANGUP AL WRITER-HOST\n", nombre_);
}
