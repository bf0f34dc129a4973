// EscritorLocal.cpp -- opening, writing and the end of the local writers.
#include "local/EscritorLocal.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <new>

#include "platform/errores.h"
#include "platform/sockets.h"
#include "records/Metricas.h"
#include "records/unidades.h"
#include "support/opciones_tcp.h"
#include "support/utilidades.h"

namespace {

const int kTimeoutDefecto = 30;        // seconds, when TIMEOUT is 0 or less
const int kMaxIntentosRegistros = 10;  // writes of records unpacked from a block

// An address as the "%x" of the log lines prints it.
unsigned direccion(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

EscritorLocal::EscritorLocal(const char* base, bool fix, int rol, interface_conexion* conexion,
                             interface_msg_queue* cola_host, int valor_aceptor, int reservado,
                             const char* seccion, interface_msg_queue* aceptor, short volcado, st_wrk& estado,
                             const TiemposLocales& tiempos, ACE_Thread_Manager* hilos, ACE_Reactor* reactor)
    : ACE_Svc_Handler<ACE_SOCK_Stream, ACE_MT_SYNCH>(hilos, nullptr, reactor),
      Trazas(estado),
      conexion_(conexion),
      cola_host_(cola_host),
      aceptor_(aceptor),
      reservado_(reservado),
      seccion_(seccion),
      rol_(rol),
      valor_aceptor_(valor_aceptor),
      volcado_(volcado),
      tiempos_(tiempos),
      base_(base),
      fix_(fix) {
  std::snprintf(nombre_, sizeof nombre_, "%s", base);
  trazar(75, "%s::%s ROL=%c\n", nombre_, nombre_, letra());
}

EscritorLocal::~EscritorLocal() {
  trazar(75, "%s::~%s\n", nombre_, nombre_);
  trazar(15, "%s::~%s thr_count =%d ROL=%c\n", nombre_, nombre_, static_cast<int>(thr_count()), letra());
  if (thr_count() > 0) {
    // The owner joins the thread first; should it not have, the thread is
    // ended (its dequeue fails) before anything it uses goes away.
    cola_.deactivate();
  }
  wait();
  if (lector_ != nullptr) {
    lector_->detener();
    delete lector_;
    lector_ = nullptr;
  }
  // ACE_Svc_Handler's destructor then closes the socket and leaves the
  // reactor.
}

int EscritorLocal::open(void* argumento) {
  argumento_ = argumento;
  handle_ = peer().get_handle();
  if (traza(10)) trazar(10, "%s::open %s ROL=%c", nombre_, texto_conexion(peer()).c_str(), letra());
  ajustar_socket();
  aplicar_marcas(cola_, nombre_, seccion_, estado_);

  const int puerto = puerto_remoto(peer());
  trazar(10, "%s::open H=%d ROL=%c Port=%d\n", nombre_, plataforma::numero_handle(handle_), letra(), puerto);
  std::snprintf(nombre_, sizeof nombre_, "%s%d", base_, puerto);
  numero_ = puerto;
  conexion_->sesion().set_cliente(direccion_remota(peer()));
  metricas_ = conexion_->sesion().metricas();
  cola_.vigilar(metricas_, kHostCliente);
  conexion_->asignar_id(numero_);

  try {
    lector_ = crear_lector();
  } catch (const std::bad_alloc& e) {
    if (fix_) {
      trazar(0, "%s::Svc() badalloc Error new LocalReader %s\n", nombre_, e.what());
    } else {
      trazar(0, "%s::Svc() badalloc ERROR new LocalReader %s\n", nombre_, e.what());
    }
    return -1;
  }
  trazar(10, "%s::%s", lector_->nombre(), lector_->nombre());
  trazar(10, "%s::%s=>QUEUES=%x %x ", lector_->nombre(), lector_->nombre(),
         direccion(static_cast<interface_msg_queue*>(this)), direccion(cola_host_));
  lector_->set_numero(numero_);
  if (lector_->iniciar() == -1 || activate(THR_NEW_LWP | THR_JOINABLE) == -1) {
    if (traza(0)) trazar(0, "%s::open=>ERROR ACTIVANDO THREAD %s\n", nombre_, texto_errno_s().c_str());
    return -1;
  }
  barrera_.esperar_activacion();
  return 0;
}

int EscritorLocal::close(u_long) { return 0; }

void EscritorLocal::anotar_envio(const ACE_Message_Block* mb, uint64_t ahora) {
  if (metricas_ == nullptr) return;
  const Sello sello = sello_de(mb);
  if (sello.registros > 0 && sello.recibido != 0)
    metricas_->anotar_latencia(kHostCliente, ahora - sello.recibido, sello.registros);
}

void EscritorLocal::soltar_open() { barrera_.esperar_activacion(); }

ACE_Time_Value EscritorLocal::limite_escritura() const {
  if (tiempos_.limite_escritura != ACE_Time_Value::zero) return tiempos_.limite_escritura;
  const int timeout = estado_.cfg.get_int(seccion_, "TIMEOUT");
  return ACE_Time_Value(timeout > 0 ? timeout : kTimeoutDefecto);
}

Escritura EscritorLocal::escribir(const char* datos, size_t largo, int maximo, int nivel) {
  return escribir_cliente(handle_, datos, largo, limite_, reintentos(maximo, nivel), nombre_, *this);
}

Escritura EscritorLocal::escribir_v(const plataforma::Trozo* trozos, int n, int maximo, int nivel) {
  return escribir_cliente_v(handle_, trozos, n, limite_, reintentos(maximo, nivel), nombre_, *this);
}

// A write is given up at once when the agent stops or the host side has
// ended the session under it (cola_local deactivated: its client has taken
// nothing for TIME_QUEUE seconds, or a HANGUP found no room): whatever it
// has left to write would never be followed by more. A HANGUP queued behind
// it is an orderly end: a slow client still gets what came before, unless
// it takes nothing for a whole write limit.
Reintentos EscritorLocal::reintentos(int maximo, int nivel) const {
  Reintentos r;
  r.maximo = maximo;
  r.nivel = nivel;
  r.parar = [this] { return estado_.stop.load() || sesion_terminada(); };
  r.abandonar = [this] { return estado_.stop.load() || cola_.desactivada(); };
  return r;
}

bool EscritorLocal::escribir_mensaje() {
  for (const ACE_Message_Block* m = mb_.get(); m != nullptr; m = m->cont()) {
    if (escribir(m->rd_ptr(), m->length(), 0, 0) != Escritura::completa) {
      error_envio(true);
      volcar_mensaje(mb_.get(), nombre_, 0, log(), kMaxUnidad);
      return false;
    }
  }
  return true;
}

bool EscritorLocal::escribir_desempaquetados(const char* datos, size_t largo) {
  const Escritura escritura = escribir(datos, largo, kMaxIntentosRegistros, 0);
  if (escritura == Escritura::completa) return true;
  const int error = errno;
  if (escritura == Escritura::agotada) trazar(0, "%s=>TIMEOUT EN ESCRITURA SUPERO 10 REINTENTOS\n", nombre_);
  errno = error;
  error_envio(false);
  return false;
}

// The host side has ended the session: a HANGUP waits behind what is being
// written, or the queue was deactivated because not even that fitted.
bool EscritorLocal::sesion_terminada() const { return cola_.colgada() || cola_.desactivada(); }

void EscritorLocal::resetear_si_fallo() {
  if (socket_sano_ || peer().get_handle() == ACE_INVALID_HANDLE) return;
  linger al_instante = {1, 0};
  if (peer().set_option(SOL_SOCKET, SO_LINGER, &al_instante, sizeof al_instante) == -1)
    trazar(300, "%s::svc()=>ERROR en SO_LINGER \n", nombre_);
}

void EscritorLocal::error_envio(bool dos_blancos) {
  const int error = errno;
  socket_sano_ = false;
  // A write given up because the session ended elsewhere finds its cause
  // recorded already; one that ran out of time found a client that does not
  // read.
  if (!plataforma::es_abandono(error))
    conexion_->sesion().anotar_fin(causa_de_falla(error, CausaFin::cliente_cerro, CausaFin::cliente_no_lee),
                                   estado_.stop.load(), estado_.fuerahorario.load());
  if (dos_blancos) {
    trazar(0, "%s::svc()=>ERROR ENVIANDO A H=%d  error=%d,%d\n", nombre_, plataforma::numero_handle(handle_),
           error, plataforma::ultimo_error_sistema());
  } else {
    trazar(0, "%s::svc()=>ERROR ENVIANDO A H=%d error=%d,%d\n", nombre_, plataforma::numero_handle(handle_),
           error, plataforma::ultimo_error_sistema());
  }
  errno = error;
}

bool EscritorLocal::recibido() {
  trazar(10, "%s::svc()=>mensaje recibido para monitor ROL=%c...\n", nombre_, letra());
  if (mb_->msg_type() == HANGUP) {
    trazar(0, "%s::svc()=>DESCONECTANDO\n", nombre_);
    return false;
  }
  trazar(10, "%s::svc()=>enviando mensaje a %d...\n", nombre_, plataforma::numero_handle(handle_));
  return true;
}
