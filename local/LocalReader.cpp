// LocalReader.cpp -- reading a local client: record by record or gathered
// into blocks.
#include "local/LocalReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include <ace/OS_NS_sys_time.h>

#include "local/tiempos.h"
#include "records/EstadoSesion.h"
#include "records/Metricas.h"
#include "records/lectores.h"
#include "records/unidades.h"
#include "support/utilidades.h"

namespace {

const ACE_Time_Value kEsperaHost(1);    // between questions while the host is down
const int kMinimoPrimermsj = 8;         // the agent code ends at byte 7
const int kPlazoRespuestaDefecto = 30;  // seconds for the host's answer when TIMEOUT is 0 or less
const int kVolcadoPrimermsj = 31;

// Results of leer() besides a byte count.
const int kReleer = -1;
const int kTerminar = -2;

ACE_Time_Value milisegundos(long ms) {
  ACE_Time_Value t;
  t.msec(ms > 0 ? ms : 0);
  return t;
}

CodecsLocales::Reglas reglas_empaque() {
  CodecsLocales::Reglas reglas;
  reglas.trazar_compresion = true;
  reglas.nivel_error_compresion = 0;
  reglas.nivel_comparacion = 100;
  reglas.volcar_cifrado = true;
  reglas.si_falla = Empaque::error;  // the records stay gathered for a later try
  return reglas;
}

}  // namespace

LocalReader::LocalReader(interface_msg_queue* cola_host, interface_conexion* conexion, ACE_HANDLE* socket,
                         int rol, interface_msg_queue* cola_local, int valor_aceptor, st_wrk& estado,
                         const char* seccion, const TiemposLocales& tiempos, ACE_Thread_Manager* hilos)
    : LectorLocal("LocalReader", false,
                  EnlacesLector{cola_host, conexion, socket, rol, cola_local, valor_aceptor}, estado, seccion,
                  tiempos, hilos),
      buffer_(new char[kBuffer]) {}

LocalReader::~LocalReader() { parar_hilo(); }

int LocalReader::svc() {
  if (arrancar() && !stop_) ciclos();
  contar_cortados();
  terminar(sin_conexion_);
  return 0;
}

bool LocalReader::arrancar() {
  trazar(10, "%s::svc()\n", nombre_);
  bool listo = true;
  try {
    codecs_.reset(new CodecsLocales(estado_, enlaces_.conexion->sesion(), nombre_, false, reglas_empaque(),
                                    tiempos_.espera_clave, [this] { return stop_.load(); }));
  } catch (const std::bad_alloc& e) {
    trazar(0, "%s::Svc() badalloc ERROR new Pools %s\n", nombre_, e.what());
    listo = false;
  }
  soltar_iniciar();
  if (!listo) return false;

  tmax_ = estado_.cfg.get_int(seccion_, "TMAX");
  mmax_ = estado_.cfg.get_int(seccion_, "MMAX");
  trazar(300, "%s::svc() espera max=%d, MMax=%d.\n", nombre_, tmax_, mmax_);
  try {
    bloque_.reset(new Bloque(mmax_));
  } catch (const std::bad_alloc& e) {
    trazar(0, "%s::Svc() badalloc ERROR new %d %s\n", nombre_, mmax_, e.what());
    return false;
  }
  inicio_ = ahora_monotono();
  cola_sesion_ = dynamic_cast<ColaSesion*>(&cola_host());
  mcas_ = estado_.cfg.get(seccion_, "ROL") == "MCAS";
  if (mcas_) trazar(300, "%s::svc() esMCAS.\n", nombre_);
  time_queue_ = estado_.cfg.get_int(seccion_, "TIME_QUEUE");
  plazo_respuesta_ = estado_.cfg.get_int(seccion_, "TIMEOUT");
  if (plazo_respuesta_ <= 0) plazo_respuesta_ = kPlazoRespuestaDefecto;
  primer_pendiente_ = true;
  espera_ = 0;
  arrastre_ = 0;
  return true;
}

// The host is asked for at the start and after every block; in between, a
// host that goes away shows up as a failed enqueue.
void LocalReader::ciclos() {
  bool preguntar = true;
  for (;;) {
    if (preguntar && !esperar_host()) return;
    const Paso paso = ciclo();
    contar_cortados();
    if (paso == Paso::fin) return;
    preguntar = paso == Paso::host;
  }
}

// What a cycle handed on goes into the session's counts at once, one bump
// per cycle.
void LocalReader::contar_cortados() {
  contar(cortados_, bytes_cortados_, recibido_);
  cortados_ = 0;
  bytes_cortados_ = 0;
}

bool LocalReader::esperar_host() {
  const ACE_Time_Value& espera =
      tiempos_.espera_host != ACE_Time_Value::zero ? tiempos_.espera_host : kEsperaHost;
  while (!esperar_sesion(espera)) {
    if (stop_) return false;
  }
  return true;
}

LocalReader::Paso LocalReader::ciclo() {
  if (stop_) return Paso::fin;
  reloj_al_dia_ = false;
  if (arrastre_ > 0) trazar(10, "%s::svc()=>copia de reg temp al blq... %d", nombre_, arrastre_);
  ACE_Time_Value limite;
  const ACE_Time_Value* con_limite = nullptr;  // null: the read waits without a time limit
  Paso paso;
  if (esperando_respuesta() && !aguardar_respuesta(&limite, &paso)) return paso;
  if (esperando_respuesta()) {
    con_limite = &limite;
  } else if (mcas_) {
    if (ventana(&limite, &paso)) return paso;
    if (!bloque_->vacio()) con_limite = &limite;
  }
  const int n = leer(con_limite);
  if (n == kReleer) return Paso::seguir;
  if (n == kTerminar) return Paso::fin;
  if (primer_pendiente_ && !primer_mensaje(n)) return Paso::fin;
  if (!mcas_) return registro_a_registro(n);
  if (!respondida_) respondida_ = enlaces_.conexion->sesion().respuesta();
  return respondida_ ? reunir(n) : retener(n);
}

// MCAS, after the client's first record, until the host has answered: true
// when the cycle may read, either because the answer has come or because
// nothing is held (then `*limite` keeps the read within the answer's due
// time, and a client that leaves is still seen at once). Held records are
// not read past: the reader sleeps until the host reader records the answer
// (or detener), and the client meanwhile waits on its socket. False, with
// `*paso`, when the cycle must not read.
bool LocalReader::aguardar_respuesta(ACE_Time_Value* limite, Paso* paso) {
  EstadoSesion& sesion = enlaces_.conexion->sesion();
  const ACE_Time_Value ahora = ahora_monotono();
  const ACE_Time_Value resto = vence_respuesta_ > ahora ? vence_respuesta_ - ahora : ACE_Time_Value::zero;
  EstadoSesion::Espera espera = EstadoSesion::Espera::respondida;
  if (!sesion.respuesta()) {
    if (arrastre_ == 0) {
      if (resto > ACE_Time_Value::zero) {
        *limite = resto;
        return true;
      }
      espera = EstadoSesion::Espera::vencida;
    } else {
      trazar(10, "%s::svc()=>esperando respuesta del host, retenidos %d bytes\n", nombre_, arrastre_);
      espera = sesion.esperar_respuesta(resto, [this] { return stop_.load(); });
    }
  }
  if (espera == EstadoSesion::Espera::parada) {
    *paso = Paso::fin;
    return false;
  }
  if (espera == EstadoSesion::Espera::vencida) {
    *paso = sin_respuesta();
    return false;
  }
  respondida_ = true;
  return true;
}

// What is held is never sent: the session ends as any other does.
LocalReader::Paso LocalReader::sin_respuesta() {
  trazar(0, "%s::svc()=>ERROR SIN RESPUESTA DEL HOST EN %d SEG.\n", nombre_, plazo_respuesta_);
  anotar_fin(CausaFin::host_no_responde);
  stop_ = true;
  return Paso::fin;
}

// The batching window: true when the block was due and has been sent
// (`*paso` says how to go on); otherwise `*limite` is what the read may wait.
bool LocalReader::ventana(ACE_Time_Value* limite, Paso* paso) {
  if (bloque_->lleno()) {
    trazar(10, "%s::svc()=>supero max bloque.. %d", nombre_, bloque_->largo());
    *paso = enviar_bloque();
    return true;
  }
  if (espera_ > 0) {
    const long transcurrido = transcurrido_ms(inicio_);
    if (transcurrido < tmax_) {
      const long resto = tmax_ - transcurrido;
      trazar(100, "%s::svc()=>nueva espera.. To%d", nombre_, static_cast<int>(resto));
      *limite = milisegundos(resto);
      return false;
    }
    trazar(100, "%s:svc()=>supero el tiempo espera mmax.. To%d", nombre_, static_cast<int>(transcurrido));
    if (!bloque_->vacio()) {
      trazar(300, "%s::svc()=>regresa a RegTemp inicio =%d..\n", nombre_, arrastre_);
      *paso = enviar_bloque();
      return true;
    }
  }
  trazar(100, "%s::svc()=>comienza espera mmax.. %d", nombre_, tmax_);
  inicio_ = ahora_monotono();
  espera_ = std::max(tmax_, 1);  // open even with TMAX 0: it runs out at the next look
  *limite = milisegundos(tmax_);
  return false;
}

// The bytes to cut, carry included: a count, kReleer or kTerminar. A carry
// that already begins with a whole unit is cut before anything more is read,
// so a complete unit never waits for the client's next send.
int LocalReader::leer(const ACE_Time_Value* limite) {
  if (hay_unidad(arrastre_)) return arrastre_;
  int leidos = 0;
  int recibidos = 0;
  const int rc = REGKOR_Read(buffer_.get() + arrastre_, kBuffer - arrastre_, enlaces_.socket, &leidos, limite,
                             nombre_, limite == nullptr, estado_, &recibidos);
  const int error = errno;
  if (rc > 0) recibido_ = reloj_ns();  // the receive's one clock read
  if (rc == kReintentar) {
    trazar(100, "%s=>TIMEOUT EN Lectura ..REINTENTANDO\n", nombre_);
    return kReleer;
  }
  if (rc == 0) {
    trazar(0, "%s::svc()=>ERROR Desconexion\n", nombre_);
    anotar_fin(CausaFin::cliente_cerro);
    despedir();
    return kTerminar;
  }
  if (rc < 0) {
    trazar(0, "%s::svc()=>ERROR (%d) LEYENDO REGISTRO KOR\n", nombre_, error);
    anotar_fin(CausaFin::cliente_cerro);
    despedir();
    return kTerminar;
  }
  // A heartbeat reads as 1; the bytes after it in the same receive count
  // too (the cut skips the heartbeat itself).
  return arrastre_ + (rc == 1 ? recibidos : rc);
}

// The client has gone (or failed): records already gathered still go to the
// host, unless detener asked to stop.
void LocalReader::despedir() {
  if (!stop_ && mcas_ && !bloque_->vacio()) enviar_bloque();
  stop_ = true;
}

// A whole unit (or a damaged head, which the cut reports) at the start.
bool LocalReader::hay_unidad(int n) const {
  const Recorrido r =
      cortar_unidades(buffer_.get(), n, [](const char*, int, bool) { return Visita::parar_antes; });
  return r.fin != FinRecorrido::resto;
}

// Sends Primermsj ahead of the client's first record, once the record's
// agent code (bytes 4 to 7) has arrived, or the record is whole and shorter.
// False when the thread must end.
bool LocalReader::primer_mensaje(int n) {
  const char* p = buffer_.get();
  // Heartbeats ahead of the record are skipped; the cut stops before the
  // first other unit, whole or not.
  const Recorrido r = cortar_unidades(
      p, n, [](const char*, int, bool es_hb) { return es_hb ? Visita::seguir : Visita::parar_antes; });
  // A damaged first unit gives no agent code: the cut that follows ends the
  // session without a byte of it reaching the host.
  if (r.fin == FinRecorrido::danada) return true;
  const int i = r.indice;
  const int resto = n - i;
  if (resto < kMinimoPrimermsj && r.fin != FinRecorrido::detenido) return true;  // not yet
  char cabeza[kVolcadoPrimermsj] = {};  // zero-filled past what arrived
  std::memcpy(cabeza, p + i, static_cast<size_t>(std::min(resto, kVolcadoPrimermsj)));
  const std::string agente = codigo_agente(cabeza);
  trazar(0, "%s::svc()=>Primermsj\n", nombre_);
  volcar(0, cabeza, kVolcadoPrimermsj);
  trazar(0, "%s::svc()=>Primermsj inicializa largom %s\n", nombre_, "0009");
  trazar(0, "%s::svc()=>Primermsj transform ASCII\n", nombre_);
  trazar(0, "%s::svc()=>Primermsj EBCDICTOASCII agente %s\n", nombre_, agente.c_str());
  trazar(0, "%s::svc()=>Primermsj copia largo %s\n", nombre_, "0009");
  trazar(0, "%s::svc()=>Primermsj copia agente %s\n", nombre_, agente.c_str());
  char primer[kLargoPrimermsj];
  armar_primermsj(agente.data(), primer);
  trazar(100, "%s::Svc() Bloque Length %d\n", nombre_, kLargoPrimermsj);
  MbPtr mb;
  try {
    mb = crear_mensaje(primer, kLargoPrimermsj);
  } catch (const std::bad_alloc& e) {
    trazar(0, "%s::Svc() badalloc ERROR new Mb4 %s\n", nombre_, e.what());
    anotar_fin(CausaFin::error_interno);
    stop_ = true;
    return false;
  }
  refrescar_reloj();
  volcar(100, primer, kLargoPrimermsj);
  if (encolar_host(mb, time_queue_) == -1) {
    if (!detenido_) trazar(0, "%s::svc()=>ERROR ENCOLANDO DATOS PARA HOST Primermsj\n", nombre_);
    anotar_fin(CausaFin::cola_llena);
    stop_ = true;
    return false;
  }
  trazar(100, "%s::svc()=>Envio al WriterHost Primermsj\n", nombre_);
  primer_pendiente_ = false;
  return true;
}

// Every whole unit of [0, n) becomes one data message; heartbeats are
// skipped; the rest waits at the start of the buffer for more bytes.
//
// Below the level that logs each record, the units are gathered first and
// then go out together (despachar).
LocalReader::Paso LocalReader::registro_a_registro(int n) {
  const bool juntas = !traza(10);
  unidades_.clear();
  // A buffer of many small units takes a while to cut: a stop is looked at
  // before every unit.
  const Recorrido r = cortar_unidades(buffer_.get(), n, [&](const char* unidad, int largo, bool es_hb) {
    if (stop_) return Visita::parar_antes;
    if (es_hb) return Visita::seguir;
    if (juntas) {
      unidades_.push_back(plataforma::Trozo{unidad, static_cast<size_t>(largo)});
      return Visita::seguir;
    }
    trazar(10, "%s::Svc() indice=%d, largo=%d, Length %d\n", nombre_,
           static_cast<int>(unidad - buffer_.get()), largo, n);
    return reenviar(unidad, largo, n) ? Visita::seguir : Visita::parar;
  });
  if (!unidades_.empty() && !despachar()) return Paso::fin;
  if (r.fin == FinRecorrido::detenido) return Paso::fin;
  if (r.fin == FinRecorrido::danada) {
    unidad_danada(r.indice);
    return Paso::fin;
  }
  guardar_resto(r.indice, n);
  return stop_ ? Paso::fin : Paso::seguir;
}

// MCAS before the host's answer: the client's first record goes to the host
// as it is (the presentation precedes it); every unit after it stays at the
// start of the buffer until the answer says how blocks are packed.
// Heartbeats ahead of a held unit are dropped.
LocalReader::Paso LocalReader::retener(int n) {
  bool fallo = false;
  const Recorrido r = cortar_unidades(buffer_.get(), n, [&](const char* unidad, int largo, bool es_hb) {
    if (es_hb) return Visita::seguir;
    if (primero_ido_) return Visita::parar_antes;
    trazar(10, "%s::Svc() indice=%d, largo=%d, Length %d\n", nombre_,
           static_cast<int>(unidad - buffer_.get()), largo, n);
    if (!reenviar(unidad, largo, n)) {
      fallo = true;
      return Visita::parar;
    }
    primero_ido_ = true;
    vence_respuesta_ = ahora_monotono() + ACE_Time_Value(plazo_respuesta_);
    return Visita::seguir;
  });
  if (fallo) return Paso::fin;
  if (r.fin == FinRecorrido::danada) {
    unidad_danada(r.indice);
    return Paso::fin;
  }
  guardar_resto(r.indice, n);
  return stop_ ? Paso::fin : Paso::seguir;
}

// Whole units of [0, n) join the block while it admits them; the first that
// does not closes the block, and it and what follows wait for the next
// cycle. A unit larger than MMAX never enters a block: it goes as a record.
LocalReader::Paso LocalReader::reunir(int n) {
  volcar(99, buffer_.get(), n);
  bool cerrar = false;  // the block does not admit the unit the cut stopped before
  bool fallo = false;
  const Recorrido r = cortar_unidades(buffer_.get(), n, [&](const char* unidad, int largo, bool es_hb) {
    const int indice = static_cast<int>(unidad - buffer_.get());
    trazar(10, "%s::Svc() indice=%d, Length %d\n", nombre_, indice, n);
    if (es_hb) return Visita::seguir;
    trazar(10, "%s::Svc() indice=%d, largo=%d, Length %d\n", nombre_, indice, largo, n);
    if (bloque_->vacio() && largo > bloque_->mmax()) {
      fallo = !sin_bloque(unidad, largo, n);
      return fallo ? Visita::parar : Visita::seguir;
    }
    if (!bloque_->admite(largo)) {
      cerrar = true;
      return Visita::parar_antes;
    }
    if (bloque_->vacio()) {
      recibido_bloque_ = recibido_;
      registros_bloque_ = 0;
    }
    bloque_->agregar(unidad, largo);
    ++registros_bloque_;
    ++cortados_;  // counted as the client sent it, as it joins its block
    bytes_cortados_ += static_cast<uint64_t>(largo);
    trazar(10, "%s::svc()=> bloque. len=%d\n", nombre_, bloque_->largo());
    return Visita::seguir;
  });
  if (fallo) return Paso::fin;
  if (r.fin == FinRecorrido::danada) {
    if (!bloque_->vacio()) enviar_bloque();  // the whole units before it still go
    unidad_danada(r.indice);
    return Paso::fin;
  }
  guardar_resto(r.indice, n);
  if (!cerrar) return Paso::seguir;
  trazar(10, "%s::svc()=> bloque. len=%d\n", nombre_, bloque_->largo());
  return enviar_bloque();
}

LocalReader::Paso LocalReader::enviar_bloque() {
  if (stop_) return Paso::fin;
  if (!enlaces_.conexion->esta_conectado()) {
    trazar(0, "Sin conexion ");
    sin_conexion_ = true;
    stop_ = true;
    return Paso::fin;
  }
  const Reparto reparto =
      bloque_->repartir([this](const char* datos, int largo, MbPtr& bloque,
                               int* carga) { return codecs_->empaquetar(datos, largo, bloque, carga); },
                        [this](MbPtr bloque) { return encolar_bloque(std::move(bloque)); },
                        [this](const char* unidad, int largo) { return sin_bloque(unidad, largo, largo); });
  if (reparto == Reparto::fallo) return Paso::fin;
  espera_ = 0;
  if (reparto == Reparto::error) {
    // The records stay gathered; the next try waits for a window to run
    // out instead of repeating the failure at once.
    dormir_hasta_detener(milisegundos(std::max(tmax_, 1)));
  } else {
    trazar(10, "%s::svc()=>limpio variables.\n", nombre_);
    trazar(100, "%s::svc()=>inicializo 50k.\n", nombre_);
  }
  return stop_ ? Paso::fin : Paso::host;
}

// A full queue is waited for at most TIME_QUEUE seconds; then the block is
// not retried and the thread ends.
bool LocalReader::encolar_bloque(MbPtr bloque) {
  const int total = static_cast<int>(bloque->length());
  // The block's records count once, with the first block made of them;
  // their latency runs from the receipt of the first.
  sellar(bloque.get(), recibido_bloque_, registros_bloque_);
  registros_bloque_ = 0;
  trazar(10, "%s::Svc() Bloque Length %d\n", nombre_, total);
  refrescar_reloj();
  Cola& cola = cola_host();
  trazar(10, "%s::svc()=>encolando (%d)\n", nombre_, total);
  if (traza(10)) {  // the counts are read under the queue's lock
    trazar(10, "%s::svc()=>Q-HOST=> Count=%d, Bytes=%d", nombre_, static_cast<int>(cola.message_count()),
           static_cast<int>(cola.message_bytes()));
  }
  if (encolar_host(bloque, time_queue_) == -1) {
    if (!detenido_) trazar(0, "%s::svc()=>ERROR ENCOLANDO DATOS PARA HOST\n", nombre_);
    anotar_fin(CausaFin::cola_llena);
    stop_ = true;
    return false;
  }
  if (MetricasConexion* metricas = enlaces_.conexion->sesion().metricas()) metricas->contar_bloque(kClienteHost);
  return true;
}

// A unit that no block can hold (larger than MMAX, or too large once packed
// even alone) goes as it is, unless the session is enciphered: there it
// would cross in clear, so the session ends instead.
bool LocalReader::sin_bloque(const char* unidad, int largo, int n) {
  if (!enlaces_.conexion->sesion().encriptar()) return reenviar(unidad, largo, n);
  trazar(0, "%s::svc()=>ERROR REGISTRO DE %d BYTES NO CABE EN UN BLOQUE CIFRADO\n", nombre_, largo);
  anotar_fin(CausaFin::registro_grande);
  stop_ = true;
  return false;
}

bool LocalReader::reenviar(const char* unidad, int largo, int n) {
  trazar(10, "%s::Svc() Bloque Length %d\n", nombre_, n);
  MbPtr mb;
  try {
    mb = crear_mensaje(unidad, static_cast<size_t>(largo));
  } catch (const std::bad_alloc& e) {
    trazar(0, "%s::Svc() badalloc ERROR new Mb4 %s\n", nombre_, e.what());
    anotar_fin(CausaFin::error_interno);
    stop_ = true;
    return false;
  }
  sellar(mb.get(), recibido_, 1);
  refrescar_reloj();
  if (encolar_host(mb, time_queue_) == -1) {
    if (!detenido_) trazar(0, "%s::svc()=>ERROR ENCOLANDO DATOS PARA HOST\n", nombre_);
    anotar_fin(CausaFin::cola_llena);
    stop_ = true;
    return false;
  }
  ++cortados_;
  bytes_cortados_ += static_cast<uint64_t>(largo);
  return true;
}

// The units gathered from one receive, in order: sent by this thread when
// the host writer waits on an empty queue (ColaSesion's direct send), so
// that a record wakes no other thread; otherwise queued together, as one
// message (nothing at these levels tells one record from another), which
// costs one allocation and one put for the whole receive.
bool LocalReader::despachar() {
  refrescar_reloj();
  const ACE_HANDLE handle =
      cola_sesion_ != nullptr && !stop_ ? cola_sesion_->tomar_turno() : ACE_INVALID_HANDLE;
  if (handle != ACE_INVALID_HANDLE) return enviar_directo(handle) && contar_unidades();
  MbPtr mb;
  try {
    mb = crear_mensaje(unidades_.data(), unidades_.size());
    sellar(mb.get(), recibido_, unidades_.size());
  } catch (const std::bad_alloc& e) {
    trazar(0, "%s::Svc() badalloc ERROR new Mb4 %s\n", nombre_, e.what());
    anotar_fin(CausaFin::error_interno);
    stop_ = true;
    return false;
  }
  if (encolar_host(mb, time_queue_) == -1) {
    if (!detenido_) trazar(0, "%s::svc()=>ERROR ENCOLANDO DATOS PARA HOST\n", nombre_);
    anotar_fin(CausaFin::cola_llena);
    stop_ = true;
    return false;
  }
  return contar_unidades();
}

// The units of one receive, handed on: into the cycle's counts.
bool LocalReader::contar_unidades() {
  cortados_ += unidades_.size();
  for (const plataforma::Trozo& t : unidades_) bytes_cortados_ += t.largo;
  return true;
}

// With the turn taken (see enviar_con_turno). Should the rest's message not
// be had, a unit begun on the socket is finished waiting at most
// TIME_QUEUE, and the session ends.
bool LocalReader::enviar_directo(ACE_HANDLE handle) {
  try {
    const ACE_Time_Value limite(time_queue_);
    enviar_con_turno(*cola_sesion_, handle, unidades_.data(), unidades_.size(),
                     time_queue_ > 0 ? &limite : nullptr, [this] { return detenido_.load(); }, recibido_,
                     enlaces_.conexion->sesion().metricas(), kClienteHost);
  } catch (const std::bad_alloc& e) {
    trazar(0, "%s::Svc() badalloc ERROR new Mb4 %s\n", nombre_, e.what());
    anotar_fin(CausaFin::error_interno);
    stop_ = true;
    return false;
  }
  return true;
}

// The clock snapshot is refreshed before the first message a cycle queues,
// not for every record: the records of one read arrived together, and the
// refresh (a clock read, a local-time conversion and the agent state's lock)
// would cost more than cutting a record.
void LocalReader::refrescar_reloj() {
  if (reloj_al_dia_) return;
  estado_.actualizar_reloj();
  reloj_al_dia_ = true;
}

void LocalReader::guardar_resto(int desde, int n) {
  if (desde > 0 && n > desde)
    std::memmove(buffer_.get(), buffer_.get() + desde, static_cast<size_t>(n - desde));
  arrastre_ = n - desde;
}

// The stream has lost its framing: nothing after this head can be cut with
// confidence, so the connection ends.
void LocalReader::unidad_danada(int indice) {
  // The cut reports a damaged head only with the whole head in hand.
  avisar_unidad_danada(estado_, nombre_, indice, buffer_.get() + indice, kCabeceraBloque);
  anotar_fin(CausaFin::entrada_danada);
  stop_ = true;
}
