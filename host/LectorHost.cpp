// LectorHost.cpp -- start, stop and end of the host readers.
#include "host/LectorHost.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <new>

#include <ace/INET_Addr.h>

#include "libnub-1.0/huella.h"
#include "platform/errores.h"
#include "platform/sockets.h"
#include "support/utilidades.h"

namespace {

const int kPlazoColgar = 3;  // seconds the final HANGUP waits for room

// An address as the "%x" of the log lines prints it.
unsigned direccion(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

LectorHost::LectorHost(const char* base, bool fix, const EnlacesReader& enlaces, st_wrk& estado)
    : Trazas(estado),
      enlaces_(enlaces),
      metricas_(enlaces.sesion != nullptr ? enlaces.sesion->metricas() : nullptr),
      com_(NUB::Com::CLIENTE),
      base_(base),
      fix_(fix) {
  std::snprintf(nombre_, sizeof nombre_, "%s", base_);
}

LectorHost::~LectorHost() {
  trazar(10, "%s::~%s", nombre_, nombre_);
  parar_ = true;
  wait();
}

int LectorHost::iniciar(const char* clave, int largo) {
  trazar(10, "%s::iniciar()", nombre_);
  if (clave != nullptr && largo > 0) NUB::volcar_clave(log(), 30, clave, static_cast<size_t>(largo));
  com_.set_clave_canal(clave, largo);
  com_.set_clave_cifrado(clave, largo, '0');
  com_.set_hubo_intercambio(true);
  com_.set_stream(enlaces_.stream);
  if (estado_.cfg.get_int(enlaces_.seccion, "DEBUG_COMM") > 0) com_.set_log(log());
  // The name is complete before the thread exists: the thread prints it.
  std::snprintf(nombre_, sizeof nombre_, "%s%d", base_, id_);
  if (activate() == -1) {
    if (traza(0)) trazar(0, "%s::iniciar()=>ERROR ACTIVANDO THREAD %s\n", nombre_, texto_errno_s().c_str());
    return -1;
  }
  barrera_.esperar_activacion();
  return 0;
}

int LectorHost::detener() {
  const ACE_HANDLE handle = enlaces_.stream != nullptr ? enlaces_.stream->get_handle() : ACE_INVALID_HANDLE;
  trazar(10, "%s=>detener()>>>%d H=%d", nombre_, static_cast<int>(thr_count()),
         plataforma::numero_handle(handle));
  detenido_ = true;
  parar_ = true;
  // The stream stays open until the writer closes it after this call.
  if (thr_count() > 0 && handle != ACE_INVALID_HANDLE) plataforma::cortar_lectura(handle);
  wait();
  trazar(10, "%s=>detener()<<<%d FIN", nombre_, static_cast<int>(thr_count()));
  return 0;
}

void LectorHost::tomar_puertos() {
  ACE_INET_Addr remota;
  ACE_INET_Addr local;
  enlaces_.stream->get_remote_addr(remota);
  enlaces_.stream->get_local_addr(local);
  puerto_local_ = local.get_port_number();
  trazar(10, "%s::svc()=>puerto remoto %d..%d.", nombre_, remota.get_port_number(), puerto_local_.load());
}

int LectorHost::encolar_local(MbPtr& mb, int segundos) {
  const int rc = encolar_atento(*enlaces_.lw->obtener_cola(), mb, segundos, [this] { return parada_pedida(); });
  if (rc == -1 && plataforma::es_bloqueo(errno) && !parada_pedida()) cliente_atascado_ = true;
  return rc;
}

void LectorHost::colgar() {
  Cola* cola = enlaces_.lw != nullptr ? enlaces_.lw->obtener_cola() : nullptr;
  if (cola != nullptr && cliente_atascado_) {
    // The client has taken nothing for TIME_QUEUE seconds: what is queued
    // for it would never be written, and a HANGUP behind it would wait as
    // long. The deactivated queue ends the local writer at once, even in
    // the middle of a write.
    cola->deactivate();
    return;
  }
  MbPtr mb;
  try {
    mb = crear_estado(HANGUP);
  } catch (const std::bad_alloc& e) {
    if (fix_) {
      trazar(0, "%s::Svc() badalloc Error new Mb2 %s\n", nombre_, e.what());
    } else {
      trazar(0, "%s::Svc() badalloc ERROR new Mb2 %s\n", nombre_, e.what());
    }
    if (cola != nullptr) cola->deactivate();
    return;
  }
  trazar(10, "%s::svc()=>Enviando HangUp a (%x)", nombre_, direccion(cola));
  if (parada_pedida()) {
    if (cola != nullptr) encolar(*cola, mb, LimiteCola::cero);
    return;
  }
  if (cola == nullptr || encolar(*cola, mb, LimiteCola::plazo, kPlazoColgar) == -1) {
    if (fix_) {
      trazar(0, "%s::svc()=>Error Enviando HangUp a (%x)", nombre_, direccion(cola));
    } else {
      trazar(0, "%s::svc()=>ERROR Enviando HangUp a (%x)", nombre_, direccion(cola));
    }
    if (cola != nullptr) cola->deactivate();
  }
}
