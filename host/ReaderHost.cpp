// ReaderHost.cpp -- reading the market host's side of one session.
#include "host/ReaderHost.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include <ace/INET_Addr.h>
#include <ace/OS_NS_errno.h>
#include <ace/OS_NS_fcntl.h>
#include <ace/OS_NS_stdio.h>
#include <ace/OS_NS_sys_time.h>
#include <ace/OS_NS_unistd.h>
#include <cryptopp/misc.h>

#include "host/clave_sesion.h"
#include "host/respuesta_host.h"
#include "libnub-1.0/Cifrado_i.h"
#include "libnub-1.0/huella.h"
#include "platform/archivos.h"
#include "platform/sockets.h"
#include "records/lectores.h"
#include "records/unidades.h"
#include "support/esperas.h"
#include "support/utilidades.h"

namespace {

const char kAes = '3';
const char kArchivoSesion[] = "DLV.id";
const int kLargoSesion = RespuestaHost::kLargoSesion;
const int kVolcadoRespuesta = 43;

// An address as the "%x" of the log lines prints it.
unsigned direccion(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

ACE_Time_Value milisegundos(long ms) {
  ACE_Time_Value t;
  t.msec(ms > 0 ? ms : 0);
  return t;
}

}  // namespace

ReaderHost::ReaderHost(const EnlacesReader& enlaces, st_wrk& estado)
    : LectorHost("ReaderHost", false, enlaces, estado), buffer_(new char[kBuffer]) {}

// The thread uses the buffer: it is joined before the buffer goes.
ReaderHost::~ReaderHost() {
  parar_ = true;
  wait();
}

int ReaderHost::svc() {
  if (arrancar()) bucle();
  terminar();
  return 0;
}

bool ReaderHost::arrancar() {
  trazar(10, "%s::svc()", nombre_);
  bool listo = true;
  try {
    compresion_.reset(new NUB::Compresion_Pool());
    cifrado_.reset(new NUB::Cifrado_Pool());
  } catch (const std::bad_alloc& e) {
    trazar(0, "%s::Svc() badalloc ERROR new Pools %s\n", nombre_, e.what());
    listo = false;
  }
  soltar_iniciar();
  if (!listo) return false;

  tmax_ = estado_.cfg.get_int(enlaces_.seccion, "TMAX");
  mmax_ = estado_.cfg.get_int(enlaces_.seccion, "MMAX");
  time_queue_ = estado_.cfg.get_int(enlaces_.seccion, "TIME_QUEUE");
  trazar(300, "%s::svc() espera max=%d, MMax=%d.\n", nombre_, tmax_, mmax_);
  try {
    Desempaque::Reglas reglas;
    reglas.ebcdic = true;
    reglas.trazar_clave = true;
    desempaque_.reset(new Desempaque(estado_, nombre_, mmax_, reglas, *compresion_, *cifrado_));
  } catch (const std::bad_alloc& e) {
    trazar(0, "%s::Svc() badalloc ERROR new %d %s\n", nombre_, mmax_, e.what());
    return false;
  }
  inicio_ = ahora_monotono();
  cola_local_ = enlaces_.lw != nullptr ? dynamic_cast<ColaSesion*>(enlaces_.lw->obtener_cola()) : nullptr;
  tomar_puertos();
  if (parar_) return false;
  arrastre_ = 0;
  espera_ = 0;
  clave_puesta_ = false;
  trazar(10, "%s::svc()=>recibiendo mensajes de host H=%d...", nombre_,
         plataforma::numero_handle(enlaces_.stream->get_handle()));
  com_.set_log(log());
  return true;
}

// One read of what the host sends, cut into units, per round. A read waits
// without a time limit while nothing is carried, so an idle reader costs
// nothing; the end comes from the host, from a failure, or from the writer
// shutting the stream down.
void ReaderHost::bucle() {
  while (!parar_) {
    reloj_al_dia_ = false;
    ACE_Time_Value limite;
    const int n = leer(ventana(&limite));
    if (n == kTerminar) return;
    if (n == kReleer) continue;
    const bool seguir = cortar(n);
    contar_cortados();
    if (!seguir) return;
  }
}

// What a read forwarded goes into the session's counts at once, one bump
// per read.
void ReaderHost::contar_cortados() {
  contar(cortados_, bytes_cortados_, recibido_);
  cortados_ = 0;
  bytes_cortados_ = 0;
}

// The waiting window for a carried partial unit: each read with bytes
// carried waits at most what is left of TMAX milliseconds, then the window
// opens again. Null: read without a time limit.
const ACE_Time_Value* ReaderHost::ventana(ACE_Time_Value* limite) {
  if (arrastre_ > 0) {
    trazar(300, "%s::svc()=> copia regTemp %d..\n", nombre_, arrastre_);
    volcar(30, true, buffer_.get(), arrastre_);
  }
  trazar(300, "%s::svc()=> valido espera == 0..\n", nombre_);
  long resto = tmax_;
  if (espera_ == 0) {
    trazar(100, "%s::svc()=>comienza espera mmax.. %d", nombre_, tmax_);
    inicio_ = ahora_monotono();
    espera_ = tmax_ > 0 ? tmax_ : 1;
    resto = espera_;
  } else {
    trazar(300, "%s::svc()=>esSTRFIX calculo tstop..\n", nombre_);
    const long transcurrido = transcurrido_ms(inicio_);
    if (transcurrido >= espera_) {
      trazar(100, "%s::svc()=>supero el tiempo espera mmax.. To%d", nombre_, static_cast<int>(transcurrido));
      inicio_ = ahora_monotono();
      resto = espera_;
    } else {
      resto = espera_ - transcurrido;
      trazar(100, "%s::svc()=>nueva espera.. To%d", nombre_, static_cast<int>(resto));
    }
  }
  if (arrastre_ == 0) return nullptr;
  *limite = milisegundos(resto);
  return limite;
}

// The bytes to cut, the carry included: a count, kReleer or kTerminar.
int ReaderHost::leer(const ACE_Time_Value* limite) {
  trazar(100, "%s::svc()=>lectura inicial por registro... H=%d", nombre_, 10055);
  ACE_HANDLE handle = enlaces_.stream->get_handle();
  trazar(100, "%s::svc()=>lectura por registro... H=%d", nombre_, plataforma::numero_handle(handle));
  int leidos = 0;
  int recibidos = 0;
  // The room after the carry always holds a whole unit: a carry is shorter
  // than the largest unit (10000 bytes), far below the buffer's size.
  const int rc = REGKOR_Read(buffer_.get() + arrastre_, kBuffer - arrastre_, &handle, &leidos, limite,
                             nombre_, limite == nullptr, estado_, &recibidos);
  const int error = errno;
  if (rc > 0) recibido_ = reloj_ns();  // the receive's one clock read
  if (rc == kReintentar) {
    trazar(100, "%s::svc()=>timeout\n", nombre_);
    return kReleer;
  }
  if (rc == 0) {
    trazar(0, "%s::svc()=>ERROR Desconexion\n", nombre_);
    anotar_fin(CausaFin::host_cerro);
    parar_ = true;
    return kTerminar;
  }
  if (rc < 0) {
    trazar(0, "%s::svc()=>ERROR (%d) LEYENDO REGISTRO KOR\n", nombre_, error);
    // A keep-alive that found the host gone reads as a time-out; a reset,
    // as the host's own end.
    anotar_fin(causa_de_falla(error, CausaFin::host_cerro, CausaFin::host_no_responde));
    parar_ = true;
    return kTerminar;
  }
  // A heartbeat reads as 1; what was received counts all the same, and the
  // cut drops the heartbeat itself wherever it sits. A receive of one byte
  // is data.
  return arrastre_ + recibidos;
}

// Every whole unit of [0, n) is handled at once, whatever its size; what
// remains waits at the start of the buffer for the next read. False when
// the session must end. Below the level that logs each record, the records
// are gathered and go out together (despachar), before any block and at
// the end of the cut.
bool ReaderHost::cortar(int n) {
  volcar(400, true, buffer_.get(), n);
  juntas_ = !traza(10);
  unidades_.clear();
  const Recorrido r = cortar_unidades(buffer_.get(), n, [&](const char* unidad, int largo, bool es_hb) {
    if (es_hb) {
      trazar(10, "%s::svc()=>Respuesta al latido\n", nombre_);
      if (metricas_ != nullptr) metricas_->contar_latido(kHostCliente);
      return true;
    }
    return atender_unidad(unidad, largo, n, static_cast<int>(unidad - buffer_.get()));
  });
  if (!despachar()) return false;
  if (r.fin == FinRecorrido::detenido) return false;
  if (r.fin == FinRecorrido::danada) {
    unidad_danada(buffer_.get() + r.indice, r.indice);
    return false;
  }
  if (r.indice > 0 && n > r.indice)
    std::memmove(buffer_.get(), buffer_.get() + r.indice, static_cast<size_t>(n - r.indice));
  arrastre_ = n - r.indice;
  if (arrastre_ == 0) espera_ = 0;
  return !parar_;
}

bool ReaderHost::atender_unidad(const char* unidad, int largo, int n, int indice) {
  if (metricas_ != nullptr && largo >= kCabeceraBloque &&
      (unidad[kLargoCampo] == kBloqueEmpaquetado || es_tipo_bloque(unidad[kLargoCampo])))
    metricas_->contar_bloque(kHostCliente);
  if (unidad[kLargoCampo] == kBloqueEmpaquetado) return despachar() && desempaquetar(unidad, largo);
  RespuestaHost campos;
  if (!respuesta_vista_ && tomar_respuesta(unidad, largo, &campos) && !respuesta(unidad, largo, campos))
    return false;
  trazar(300, "%s::svc()=>antes crear bloque len%d..indice %d..largo %d\n", nombre_, n, indice, largo);
  // A block for the local writer to open is never gathered with records.
  if (juntas_ && !(largo >= kCabeceraBloque && es_tipo_bloque(unidad[kLargoCampo]))) {
    unidades_.push_back(plataforma::Trozo{unidad, static_cast<size_t>(largo)});
    ultimo_largo_ = largo;
    return true;
  }
  return despachar() && reenviar(unidad, largo);
}

// Takes the session number, the date and the cipher flag of the answer (only
// the first of a session counts), derives the session key of an enciphered
// session and records the number in "DLV.id". False when the file could not
// be made again after an access error (the session then ends).
bool ReaderHost::respuesta(const char* registro, int largo, const RespuestaHost& campos) {
  respuesta_vista_ = true;
  trazar(50, "%s::Svc() respuesta msj 7  \n", nombre_);
  if (traza(99)) volcar(99, true, registro, largo < kVolcadoRespuesta ? largo : kVolcadoRespuesta);
  std::memcpy(nro_sesion_, campos.sesion, sizeof nro_sesion_);
  trazar(50, "%s::Svc() respuesta msj 7  sesion %s \n", nombre_, nro_sesion_);
  trazar(50, "%s::Svc() respuesta msj 7  fechs %s \n", nombre_, campos.fecha);
  trazar(50, "%s::Svc() respuesta msj 7  encrypt %s\n", nombre_, campos.cifrado);

  trazar(0, "%s::Svc() encriptar es  %d\n", nombre_, campos.encriptar ? 1 : 0);
  // The key first, then the flags: whoever sees the answer sees them whole.
  if (campos.encriptar) derivar_clave(campos.fecha);
  enlaces_.sesion->set_encriptar(campos.encriptar);
  enlaces_.sesion->set_numero(nro_sesion_, kLargoSesion);
  enlaces_.sesion->set_respuesta();
  trazar(0, "%s::svc()=>Respuesta a msj 7 (%.10s)\n", nombre_, nro_sesion_);
  volcar(30, true, registro, largo);
  return grabar_sesion();
}

// The session's own key, from the date of its own answer.
void ReaderHost::derivar_clave(const char* fecha) {
  unsigned char clave[kLargoClaveSesion];
  derivar_clave_sesion(estado_.prefijo_clave(), fecha, clave);
  // The fingerprint, never the key, to compare with the host's.
  trazar(0, "%s::svc()=>clave de sesion %s\n", nombre_, NUB::huella_clave(clave, sizeof clave).c_str());
  trazar(400, "%s::Svc() digest es  %x  %d\n", nombre_, direccion(clave), 16);
  NUB::volcar_clave(log(), 400, clave, 16);
  NUB::volcar_clave(log(), 400, clave, sizeof clave);
  enlaces_.sesion->set_clave(clave);
  NUB::Cifrado_i* const aes = cifrado_->obtener(kAes);
  if (aes != nullptr) aes->set_clave(reinterpret_cast<const char*>(clave), static_cast<int>(sizeof clave), 0);
  CryptoPP::SecureWipeArray(clave, sizeof clave);
  clave_puesta_ = true;
  trazar(400, "%s::svc() clave de encripcion generacion.\n", nombre_);
  if (aes != nullptr)
    NUB::volcar_clave(log(), 400, aes->get_clave(0), static_cast<size_t>(aes->get_largo(0)));
}

// Writes the session number over the first 10 bytes of "DLV.id" (made when
// absent; what follows them is left as it is). A file the agent may not
// write is removed and made again. False only when that fails.
bool ReaderHost::grabar_sesion() {
  ACE_HANDLE fd = ACE_OS::open(kArchivoSesion, O_WRONLY | O_CREAT | O_BINARY, 0666);
  if (fd == ACE_INVALID_HANDLE) {
    const int error = errno;
    trazar(0, "%s::svc()=>ERROR: %d Abriendo el archivo %s\n", nombre_, error, kArchivoSesion);
    trazar(0, "%s::svc()=>ERROR: %d Actualizando nro. de sesion en %s\n", nombre_, error, kArchivoSesion);
    if (error != EACCES) return true;
    trazar(0, "%s::svc()=>ERROR: %d antes close %s\n", nombre_, EACCES, kArchivoSesion);
    trazar(0, "%s::svc()=>ERROR: %d antes remove %s\n", nombre_, EACCES, kArchivoSesion);
    ACE_OS::unlink(kArchivoSesion);
    trazar(0, "%s::svc()=>ERROR: %d despues remove %s\n", nombre_, EACCES, kArchivoSesion);
    fd = ACE_OS::open(kArchivoSesion, O_WRONLY | O_CREAT | O_BINARY, 0666);
    if (fd == ACE_INVALID_HANDLE) {
      trazar(0, "%s::svc()=>ERROR: %d falla reopen %s\n", nombre_, EACCES, kArchivoSesion);
      trazar(0, "ERROR: no se puede escribir el numero de sesion en %s: la sesion termina; la raiz %s debe "
             "poder escribirse\n", plataforma::unir_ruta(variable_entorno_s("KORROOTDIR", "/tmp"), kArchivoSesion).c_str(),
             variable_entorno_s("KORROOTDIR", "/tmp").c_str());
      anotar_fin(CausaFin::error_interno);
      parar_ = true;
      return false;
    }
    if (ACE_OS::write(fd, nro_sesion_, kLargoSesion) != kLargoSesion) {
      trazar(0, "%s::svc()=>ERROR: %d Actualizando nro. de sesion en nuevo %s\n", nombre_, errno,
             kArchivoSesion);
    } else {
      trazar(0, "%s::svc()=>: Actualizado nro. de sesion en nuevo %s\n", nombre_, kArchivoSesion);
    }
    ACE_OS::close(fd);
    return true;
  }
  if (ACE_OS::write(fd, nro_sesion_, kLargoSesion) != kLargoSesion)
    trazar(0, "%s::svc()=>ERROR: %d al grabar %s\n", nombre_, errno, kArchivoSesion);
  ACE_OS::close(fd);
  return true;
}

// A packed block: its payload deciphered (for an enciphered session) and
// decompressed, then every record of it forwarded in order. Any failure, or
// records that do not cut whole, ends the session: nothing of a block is
// dropped silently. A payload that is a heartbeat is dropped.
bool ReaderHost::desempaquetar(const char* bloque, int largo) {
  const Desempaque::Resultado resultado =
      desempaque_->abrir(bloque, largo, enlaces_.sesion->encriptar(), ultimo_largo_);
  if (resultado == Desempaque::Resultado::error) {
    anotar_fin(CausaFin::host_danado);
    sesion_rota();
    return false;
  }
  if (resultado == Desempaque::Resultado::latido) {
    if (metricas_ != nullptr) metricas_->contar_latido(kHostCliente);
    return true;
  }
  const int total = desempaque_->largo();
  const Recorrido r =
      cortar_unidades(desempaque_->datos(), total, [&](const char* unidad, int n, bool es_hb) {
        if (es_hb) return true;
        trazar(300, "%s::svc()=>antes crear bloque len%d..\n", nombre_, total);
        return reenviar(unidad, n);
      });
  desempaque_->soltar();
  return r.fin != FinRecorrido::detenido;
}

// One unit as one data message at the tail of the local writer's queue. A
// queue that stays full for TIME_QUEUE seconds (a client that does not read)
// ends the session rather than holding the host connection; a stop asked
// for while the unit waits ends it quietly.
bool ReaderHost::reenviar(const char* unidad, int largo) {
  MbPtr mb;
  try {
    mb = crear_mensaje(unidad, static_cast<size_t>(largo));
  } catch (const std::bad_alloc& e) {
    trazar(0, "%s::Svc() badalloc ERROR new Mb3 %s\n", nombre_, e.what());
    anotar_fin(CausaFin::error_interno);
    sesion_rota();
    return false;
  }
  sellar(mb.get(), recibido_, 1);
  trazar(300, "%s::svc()=>despues crear bloque ..\n", nombre_);
  trazar(300, "%s::svc()=>se creo bloque ..\n", nombre_);
  trazar(300, "%s::svc()=>se asigna tipo mb_data ..\n", nombre_);
  trazar(300, "%s::svc()=>copy ptr al bloque ..\n", nombre_);
  refrescar_reloj();
  trazar(300, "%s::svc()=>update workspace ..\n", nombre_);
  if (encolar_local(mb, time_queue_) == -1) {
    if (!parada_pedida()) trazar(0, "%s::svc()=>ERROR ENCOLANDO DATOS PARA LOCAL\n", nombre_);
    anotar_fin(CausaFin::cola_llena);
    sesion_rota();
    return false;
  }
  ultimo_largo_ = largo;
  ++cortados_;
  bytes_cortados_ += static_cast<uint64_t>(largo);
  return true;
}

// The records gathered from one read, in order: written to the client by
// this thread when the local writer waits on an empty queue (ColaSesion's
// direct send), so that a record wakes no other thread; otherwise queued
// together as one message, as reenviar queues one unit.
bool ReaderHost::despachar() {
  if (unidades_.empty()) return true;
  refrescar_reloj();
  uint64_t bytes = 0;
  for (const plataforma::Trozo& t : unidades_) bytes += t.largo;
  const uint64_t registros = unidades_.size();
  const ACE_HANDLE handle =
      cola_local_ != nullptr && !parar_ ? cola_local_->tomar_turno() : ACE_INVALID_HANDLE;
  MbPtr mb;
  try {
    if (handle != ACE_INVALID_HANDLE) {
      const ACE_Time_Value limite(time_queue_);
      enviar_con_turno(*cola_local_, handle, unidades_.data(), unidades_.size(),
                       time_queue_ > 0 ? &limite : nullptr, [this] { return parada_pedida(); }, recibido_,
                       metricas_, kHostCliente);
      unidades_.clear();
      cortados_ += registros;
      bytes_cortados_ += bytes;
      return true;
    }
    mb = crear_mensaje(unidades_.data(), unidades_.size());
    sellar(mb.get(), recibido_, registros);
  } catch (const std::bad_alloc& e) {
    unidades_.clear();
    trazar(0, "%s::Svc() badalloc ERROR new Mb3 %s\n", nombre_, e.what());
    anotar_fin(CausaFin::error_interno);
    sesion_rota();
    return false;
  }
  unidades_.clear();
  if (encolar_local(mb, time_queue_) == -1) {
    if (!parada_pedida()) trazar(0, "%s::svc()=>ERROR ENCOLANDO DATOS PARA LOCAL\n", nombre_);
    anotar_fin(CausaFin::cola_llena);
    sesion_rota();
    return false;
  }
  cortados_ += registros;
  bytes_cortados_ += bytes;
  return true;
}

// The clock snapshot is refreshed before the first unit a read forwards,
// not for every unit: the units of one read arrived together.
void ReaderHost::refrescar_reloj() {
  if (reloj_al_dia_) return;
  estado_.actualizar_reloj();
  reloj_al_dia_ = true;
}

// The stream has lost its framing: nothing after this head can be cut with
// confidence, so the session ends.
void ReaderHost::unidad_danada(const char* cabeza, int indice) {
  // The cut reports a damaged head only with the whole head in hand.
  avisar_unidad_danada(estado_, nombre_, indice, cabeza, kCabeceraBloque);
  anotar_fin(CausaFin::host_danado);
  sesion_rota();
}

// What follows can no longer be taken from the host's stream: the reader
// ends, and its HANGUP, queued behind every record already forwarded, ends
// the client's connection once those are written.
void ReaderHost::sesion_rota() { parar_ = true; }

void ReaderHost::terminar() {
  contar_cortados();
  inicializado_ = true;
  trazar(10, "%s::svc()=>Reader inicializado en true ..\n", nombre_);
  colgar();
  trazar(10, "%s::svc() FIN", nombre_);
  desempaque_.reset();
  cifrado_.reset();
  compresion_.reset();
}
