// ReaderHostFix.cpp -- reading the market host's side of a Fix-kind session.
#include "host/ReaderHostFix.h"

#include <cerrno>
#include <new>

#include "platform/sockets.h"
#include "records/lectores.h"
#include "records/unidades.h"

namespace {

const int kDatosPorTimeout = 5;     // a message's head may take 5 x TIMEOUT seconds
const int kLimiteDefecto = 30;      // seconds, when TIMEOUT is below 1
const int kLecturaInicial = 10055;  // what the first read line shows for a handle

}  // namespace

ReaderHostFix::ReaderHostFix(const EnlacesReader& enlaces, st_wrk& estado)
    : LectorHost("ReaderHostFix", true, enlaces, estado), buffer_(new char[kMaxFix]) {}

// The thread uses the buffer: it is joined before the buffer goes.
ReaderHostFix::~ReaderHostFix() {
  parar_ = true;
  wait();
}

int ReaderHostFix::svc() {
  trazar(10, "%s::svc()", nombre_);
  soltar_iniciar();
  arrancar();
  bucle();
  inicializado_ = true;
  colgar();
  trazar(10, "%s::svc() FIN", nombre_);
  return 0;
}

void ReaderHostFix::arrancar() {
  trazar(10, "%s::pasosvc(00)", nombre_);
  trazar(10, "%s::pasosvc(000)", nombre_);
  trazar(10, "%s::pasosvc(0000)", nombre_);
  const int timeout = estado_.cfg.get_int(enlaces_.seccion, "TIMEOUT");
  trazar(10, "%s::pasosvc(00000)", nombre_);
  limite_ = ACE_Time_Value(timeout >= 1 ? kDatosPorTimeout * timeout : kLimiteDefecto);
  trazar(10, "%s::pasosvc(000000)", nombre_);
  time_queue_ = estado_.cfg.get_int(enlaces_.seccion, "TIME_QUEUE");
  trazar(10, "%s::pasosvc(0000000)", nombre_);
  trazar(10, "%s::pasosvc2()", nombre_);
  trazar(10, "%s::pasosvc(3)", nombre_);
  trazar(10, "%s::pasosvc(4)", nombre_);
  trazar(10, "%s::pasosvc5()", nombre_);
  trazar(10, "%s::pasosvc(6)", nombre_);
  tomar_puertos();
}

// One message per round, until the host closes, a read fails, the session
// goes, the window closes or the writer stops the reader.
void ReaderHostFix::bucle() {
  while (!parar_) {
    const int handle = plataforma::numero_handle(enlaces_.stream->get_handle());
    trazar(10, "%s::svc()=>recibiendo mensajes de host H=%d...", nombre_, handle);
    com_.set_log(log());
    trazar(10, "%s::svc()=>lectura inicial por registro... H=%d", nombre_, kLecturaInicial);
    trazar(10, "%s::svc()=>lectura por registro... H=%d", nombre_, handle);
    int es_bloque = 0;
    int largo = 0;
    const int rc = REG_ReadFix(buffer_.get(), *enlaces_.stream, &limite_, &es_bloque, &largo, nombre_,
                               enlaces_.seccion, estado_);
    if (rc == 0) {
      trazar(0, "%s::svc()=>Desconexion\n", nombre_);
      anotar_fin(CausaFin::host_cerro);
      return;
    }
    if (rc < 0) {
      const int error = errno;
      trazar(0, "%s::svc()=>ERROR (%d) LEYENDO REGISTRO KOR\n", nombre_, error);
      anotar_fin(error == EILSEQ ? CausaFin::host_danado
                                 : causa_de_falla(error, CausaFin::host_cerro, CausaFin::host_no_responde));
      return;
    }
    if (!reenviar(largo, rc) || !seguir_tras_mensaje()) return;
  }
}

// A message that has been read always goes to the local writer, whatever
// ends the reader afterwards; it may wait TIME_QUEUE seconds for room.
bool ReaderHostFix::reenviar(int largo, int rc) {
  trazar(300, "%s::svc()=>antes crear bloque len%d..\n", nombre_, largo);
  MbPtr mb;
  try {
    mb = crear_mensaje(buffer_.get(), static_cast<size_t>(largo));
    recibido_ = reloj_ns();
    sellar(mb.get(), recibido_, 1);
  } catch (const std::bad_alloc& e) {
    trazar(0, "%s::Svc() badalloc Error new Mb3 %s\n", nombre_, e.what());
    anotar_fin(CausaFin::error_interno);
    return false;
  }
  trazar(300, "%s::svc()=>despues crear bloque ..\n", nombre_);
  trazar(300, "%s::svc()=>se creo bloque ..\n", nombre_);
  trazar(300, "%s::svc()=>se asigna tipo mb_data ..\n", nombre_);
  trazar(300, "%s::svc()=>copy ptr al bloque ..\n", nombre_);
  estado_.actualizar_reloj();
  trazar(300, "%s::svc()=>update workspace ..\n", nombre_);
  trazar(10, "%s::svc()=>recibiendo mensajes de host=>OK, H=%d, RC=%d, LONGITUD=%d", nombre_,
         plataforma::numero_handle(enlaces_.stream->get_handle()), rc, largo);
  Cola& cola = *enlaces_.lw->obtener_cola();
  if (traza(10)) {
    trazar(10, "%s::svc()=>Q-HOST=> Count=%d, Bytes=%d", nombre_, static_cast<int>(cola.message_count()),
           static_cast<int>(cola.message_bytes()));
  }
  if (encolar_local(mb, time_queue_) == -1) {
    if (parada_pedida()) return false;
    trazar(0, "%s::svc()=>ERROR ENCOLANDO DATOS PARA LOCAL\n", nombre_);
    volcar_mensaje(mb.get(), nombre_, 0, log());
    anotar_fin(CausaFin::cola_llena);
    return false;
  }
  contar(1, static_cast<uint64_t>(largo), recibido_);
  return true;
}

// After each message: a stop request, the window closing or a writer no
// longer connected ends the reader.
bool ReaderHostFix::seguir_tras_mensaje() {
  if (parar_) return false;
  if (estado_.fuerahorario) {
    trazar(0, "%s::svc()=>salir thread fuera horario", nombre_);
    anotar_fin(CausaFin::fin_de_horario);
    return false;
  }
  if (!enlaces_.conexion->esta_conectado()) {
    trazar(0, "Sin conexion ");
    return false;
  }
  return true;
}
