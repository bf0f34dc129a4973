// LocalReaderFix.cpp -- reading a Fix-kind local client unit by unit.
#include "local/LocalReaderFix.h"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>

#include <ace/SOCK_Stream.h>

#include "platform/sockets.h"
#include "records/Metricas.h"
#include "records/lectores.h"
#include "records/unidades.h"

namespace {

const ACE_Time_Value kEsperaHost(1);  // between looks while the host is down
const int kCabeceraPorTimeout = 5;    // the head may take 5 x TIMEOUT seconds
const int kCabeceraDefecto = 30;      // seconds, when TIMEOUT is 0 or less
const int kHandleInicial = 10055;     // what the first read line prints for a handle

}  // namespace

LocalReaderFix::LocalReaderFix(interface_msg_queue* cola_host, interface_conexion* conexion,
                               ACE_HANDLE* socket, int rol, interface_msg_queue* cola_local,
                               int valor_aceptor, st_wrk& estado, const char* seccion,
                               const TiemposLocales& tiempos, ACE_Thread_Manager* hilos)
    : LectorLocal("LocalReaderFix", true,
                  EnlacesLector{cola_host, conexion, socket, rol, cola_local, valor_aceptor}, estado, seccion,
                  tiempos, hilos) {}

LocalReaderFix::~LocalReaderFix() { parar_hilo(); }

int LocalReaderFix::svc() {
  trazar(10, "%s::svc()\n", nombre_);
  soltar_iniciar();
  if (stop_) {
    trazar(10, "%s::svc()=>saliendo...", nombre_);
  } else {
    leer_ajustes();
    bucle();
  }
  terminar(sin_conexion_);
  return 0;
}

// The settings do not change while the agent runs: they are read once per
// thread, not for every unit.
void LocalReaderFix::leer_ajustes() {
  const int timeout = estado_.cfg.get_int(seccion_, "TIMEOUT");
  limite_cabecera_ = ACE_Time_Value(timeout > 0 ? kCabeceraPorTimeout * timeout : kCabeceraDefecto);
  time_queue_ = estado_.cfg.get_int(seccion_, "TIME_QUEUE");
}

// Reads while the host is connected and the trading window open; while the
// host is down it looks again every second, or as soon as the host writer
// announces its session.
void LocalReaderFix::bucle() {
  const ACE_Time_Value& espera =
      tiempos_.espera_host != ACE_Time_Value::zero ? tiempos_.espera_host : kEsperaHost;
  while (!stop_) {
    if (estado_.fuerahorario) {
      trazar(0, "%s::svc()=>salir thread fuera horario", nombre_);
      anotar_fin(CausaFin::fin_de_horario);
      stop_ = true;
      break;
    }
    while (!stop_ && enlaces_.conexion->esta_conectado() && !estado_.fuerahorario) una_unidad();
    if (stop_) break;
    trazar(300, "%s::svc()=>SALE NO ESTA CONECTADO\n", nombre_);
    esperar_sesion(espera);
  }
}

// One unit into the thread's unit buffer, made at the first unit and kept:
// a unit is copied into a message of its own size anyway.
void LocalReaderFix::una_unidad() {
  if (!buffer_) {
    try {
      buffer_.reset(new char[kMaxFix]);
    } catch (const std::bad_alloc& e) {
      trazar(0, "%s::Svc() badalloc Error new 10k %s\n", nombre_, e.what());
      anotar_fin(CausaFin::error_interno);
      stop_ = true;
      return;
    }
  }
  const ACE_HANDLE handle = *enlaces_.socket;
  trazar(10, "%s::svc()=>lectura inicial por registro... H=%d", nombre_, kHandleInicial);
  trazar(10, "%s::svc()=>lectura por registro... H=%d", nombre_, plataforma::numero_handle(handle));
  ACE_SOCK_Stream stream(handle);  // a view of the writer's socket; closes nothing
  int es_bloque = 0;
  int largo = 0;
  const int rc =
      REG_ReadFix(buffer_.get(), stream, &limite_cabecera_, &es_bloque, &largo, nombre_, seccion_, estado_);
  MbPtr mb;
  if (rc > 0) {
    try {
      mb = crear_mensaje(buffer_.get(), static_cast<size_t>(rc));
      sellar(mb.get(), reloj_ns(), 1);
      estado_.actualizar_reloj();
    } catch (const std::bad_alloc& e) {
      trazar(0, "%s::Svc() badalloc Error new Mb4 %s\n", nombre_, e.what());
      anotar_fin(CausaFin::error_interno);
      stop_ = true;
    }
  } else if (rc == 0) {
    trazar(0, "%s::svc()=>Desconexion\n", nombre_);
    anotar_fin(CausaFin::cliente_cerro);
    stop_ = true;
  } else {
    // REG_ReadFix has logged why.
    anotar_fin(errno == EILSEQ ? CausaFin::entrada_danada : CausaFin::cliente_cerro);
    stop_ = true;
  }
  if (stop_) return;
  reenviar(std::move(mb));
}

void LocalReaderFix::reenviar(MbPtr mb) {
  const uint64_t largo = mb->length();
  const uint64_t recibido = sello_de(mb.get()).recibido;
  if (!enlaces_.conexion->esta_conectado()) {
    trazar(0, "Sin conexion ");
    sin_conexion_ = true;
    stop_ = true;
    return;
  }
  Cola& cola = cola_host();
  trazar(10, "%s::svc()=>encolando (%d)\n", nombre_, static_cast<int>(mb->length()));
  if (traza(10)) {  // the counts are read under the queue's lock
    trazar(10, "%s::svc()=>Q-HOST=> Count=%d, Bytes=%d", nombre_, static_cast<int>(cola.message_count()),
           static_cast<int>(cola.message_bytes()));
  }
  if (encolar_host(mb, time_queue_) == -1) {
    if (!detenido_) {
      trazar(0, "%s::svc()=>ERROR ENCOLANDO DATOS PARA HOST\n", nombre_);
      volcar_mensaje(mb.get(), nombre_, 0, log());
    }
    anotar_fin(CausaFin::cola_llena);
    stop_ = true;
    return;
  }
  contar(1, largo, recibido);
}
