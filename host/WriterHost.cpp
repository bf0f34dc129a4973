// WriterHost.cpp -- a client's session with the host: its start (the
// connection, the reader, the presentation), a record's trip from the
// queue to the host with heartbeats between, and its end.
#include "host/WriterHost.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <ace/OS_NS_errno.h>
#include <ace/OS_NS_time.h>

#include "host/ReaderHost.h"
#include "platform/errores.h"
#include "platform/sockets.h"
#include "records/roles.h"
#include "records/unidades.h"
#include "support/esperas.h"
#include "support/utilidades.h"

namespace {

const int kReintentosDecola = 5;
const int kIntentosId = 10;
const int kOffsetAgente = 5;  // the agent code in the first message
const int kLargoAgente = 4;
const int kBufferPresentacion = 500;
// The most bytes of data messages one send to the host carries: one frame of
// the channel, which it writes in one piece.
const size_t kMaxLote = NUB::Com::kMaxTrama;
// The lowest level at which the channel logs the inside of a send.
const int kNivelCanal = 75;

// The texts with which the two kinds report what they take from the queue.
struct TextosCola {
  const char* datos;
  const char* no_conectado;
  const char* hangup;
  const char* readererror;
  const char* writererror;
  const char* hostreadererror;
  const char* desconocido;
};

const TextosCola kTextosEstandar = {
    "%s::svc()=>es DATA\n",
    "%s::svc()=>Decolando DATA=>HOST NO CONECTADO, ESPERANDO %d SEG.\n",
    "%s::svc()=>Decolando HANGUP\n",
    "%s::svc()=>Decolando STATUS READERERROR\n",
    "%s::svc()=>Decolando STATUS WRITERERROR\n",
    "%s::svc()=>Decolando STATUS HOSTREADERERROR\n",
    "%s::svc()=>Decolando TIPO DESCONOCIDO\n",
};

const TextosCola kTextosFix = {
    "%s::svc()=>RECIBIENDO DATA\n",
    "%s::svc()=>RECIBIENDO DATA=>HOST NO CONECTADO, ESPERANDO %d SEG.\n",
    "%s::svc()=>RECIBIENDO HANGUP\n",
    "%s::svc()=>RECIBIENDO STATUS READERERROR\n",
    "%s::svc()=>RECIBIENDO STATUS WRITERERROR\n",
    "%s::svc()=>RECIBIENDO STATUS HOSTREADERERROR\n",
    "%s::svc()=>RECIBIDO TIPO DESCONOCIDO\n",
};

// An address as the "%x" of the log lines prints it.
unsigned direccion(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

WriterHost::WriterHost(NUB::Com_TCP* com, int indice, short es_mcas, st_wrk& estado,
                       const TiemposHost& tiempos)
    : WriterHost("WriterHost", false, com, indice, es_mcas, estado, tiempos) {}

WriterHost::WriterHost(const char* base, bool fix, NUB::Com_TCP* com, int indice, short es_mcas,
                       st_wrk& estado, const TiemposHost& tiempos)
    : ConexionHost(base, fix, com, indice, estado, tiempos), es_mcas_(es_mcas) {
  msg_queue(&cola_);
  // The session stands in its connection's view from its client's connect.
  sesion_.set_metricas(metricas_);
  cola_.vigilar(metricas_, kClienteHost);
  if (com_) com_->set_abandono([this] { return envio_abandonado(); });
}

WriterHost::~WriterHost() {
  // A thread still running would use what goes away below.
  if (thr_count() > 0) detener();
  wait();
  detener_reader();
}

// ---------------------------------------------------------------------------
// The small operations other tasks call

int WriterHost::asignar_id(int id) {
  id_ = id;
  std::snprintf(nombre_, sizeof nombre_, "%s%d", base_, id);
  return 0;
}

int WriterHost::puerto_lector() {
  std::lock_guard<std::mutex> guard(mtx_);
  return reader_ ? reader_->puerto_local() : 0;
}

int WriterHost::informar_conectado(int rol) {
  trazar(15, "%s::informar_conectado(%c)", nombre_, letra_rol(rol));
  std::lock_guard<std::mutex> guard(mtx_);
  roles_conectados_ |= rol;
  return 0;
}

int WriterHost::informar_desconectado(int rol) {
  trazar(15, "%s::informar_desconectado(%c)", nombre_, letra_rol(rol));
  std::lock_guard<std::mutex> guard(mtx_);
  roles_conectados_ &= ~rol;
  return 0;
}

int WriterHost::roles_conectados() {
  std::lock_guard<std::mutex> guard(mtx_);
  return roles_conectados_;
}

// Disconnected, the session is over: it no longer stands for the local side,
// and the loop ends after its round.
void WriterHost::al_desconectar() {
  cola_.cerrar_envio_directo();
  sesion_lista_ = false;
  activo_ = false;
}

// A stop also ends the wait for the host's answer to the presentation.
void WriterHost::despertar_esperas() { sesion_.despertar(); }

// ---------------------------------------------------------------------------
// The session's start

void WriterHost::arrancar() {
  inicio_ = ahora_monotono();
  ConexionHost::arrancar();
  if (fix_) {
    periodo_latido_ = 0;  // no heartbeats on a Fix-kind connection
  } else if (tiempos_.periodo_latido != ACE_Time_Value::zero) {
    periodo_latido_ = static_cast<int>(tiempos_.periodo_latido.msec());
  } else {
    const int test = estado_.cfg.get_int(seccion_, "TEST");
    periodo_latido_ = test > 0 ? 60 * test * 1000 : 0;
  }
}

// One round of the loop: stop, the trading window (which a session goes on
// through), then the session's next step.
WriterHost::Paso WriterHost::pasada() {
  if (estado_.stop) {
    anotar_fin(CausaFin::detencion);
    salir_ = true;
    return Paso::fin;
  }
  if (fuera_de_ventana()) anotar_fuera_de_horario();
  return atender();
}

// Leaving; or the connection made and the session opened; or, once it
// stands, one message (or heartbeat). A connection that failed or was lost
// is not made again: the session ends.
WriterHost::Paso WriterHost::atender() {
  if (salir_) return Paso::salir;
  if (!conectado_) return inmediato_ ? conexion() : perdida_conexion();
  return atender_cola();
}

WriterHost::Paso WriterHost::perdida_conexion() {
  anotar_fin(CausaFin::host_cerro);  // when no task has said why
  salir_ = true;
  if (estado_.fuerahorario) {
    trazar(0, "%s::svc()=>saliendo por fuera de horario \n", nombre_);
  } else {
    trazar(0, "%s::svc()=>saliendo perdida conexion al Host \n", nombre_);
  }
  return Paso::salir;
}

// Connects, then opens the client's session.
WriterHost::Paso WriterHost::conexion() {
  if (conectar_cliente() != 0) {
    anotar_fin(CausaFin::host_no_responde);
    inmediato_ = false;  // the next round leaves
    return Paso::seguir;
  }
  trazar(15, "%s::svc()=>1=>conectado=%d salir=%d", nombre_, conectado_.load() ? 1 : 0,
         salir_.load() ? 1 : 0);
  if (salir_) return Paso::salir;
  inmediato_ = true;
  trazar(300, "%s::svc()=>ya fue iniciada la escucha local ..\n", nombre_);
  return abrir_sesion();
}

// A client's host connection: first the address the start-up writer last
// reached, then each other configured address once, so that a failover the
// start-up writer has made serves the clients too.
int WriterHost::conectar_cliente() {
  const int alcanzado = acceptor_2_ != nullptr ? acceptor_2_->host_alcanzado() : 1;
  indice_ip_ = static_cast<short>(alcanzado >= 1 && alcanzado <= 3 ? alcanzado : 1);
  for (int intento = 0; intento < 3; ++intento) {
    if (conectar() == 0) return 0;
    if (salir_ || estado_.stop) break;
  }
  return -1;
}

// A client's session: the listener closed while it is served, its id
// known, its host reader started, the queue cleared of what came before.
WriterHost::Paso WriterHost::abrir_sesion() {
  if (acceptor_2_ != nullptr) acceptor_2_->close();
  if (!esperar_id()) {
    trazar(0, "%s::Svc() ERROR LocalWriter no informó el id \n", nombre_);
    anotar_fin(CausaFin::error_interno);
    salir_ = true;
    return Paso::salir;
  }
  if (!iniciar_reader()) return Paso::salir;
  // The reader's thread runs once iniciar_reader has returned (it meets its
  // starter on a barrier): nothing is left to wait for.
  trazar(300, "%s::svc()=>>iniciar reader  OK...\n", nombre_);
  const Paso paso = vaciar_previos();
  if (paso != Paso::seguir) return paso;
  sesion_en_pie();
  if (estado_.cfg.get(seccion_, "ROL") == "MCAS") trazar(300, "%s::svc()=>>es MCAS...\n", nombre_);
  reintentos_decola_ = kReintentosDecola;
  return salir_ ? Paso::salir : Paso::seguir;
}

bool WriterHost::esperar_id() {
  for (int intento = 0; id_ == 0 && intento < kIntentosId; ++intento) {
    if (!dormir_atento(tiempos_.espera_id)) break;
  }
  return id_ != 0;
}

EnlacesReader WriterHost::enlaces_reader() {
  EnlacesReader enlaces;
  enlaces.seccion = seccion_;
  enlaces.stream = &stream_;
  enlaces.lw = lw_;
  enlaces.cola_writer = msg_queue();
  enlaces.conexion = this;
  enlaces.sesion = &sesion_;
  return enlaces;
}

// The session stands: the local reader may start reading its client, and
// the session counter counts it until the writer ends.
void WriterHost::sesion_en_pie() {
  sesion_lista_ = true;
  avisar_dormidos();  // the local reader waits for this
  if (contado_) return;
  contado_ = true;
  estado_.contar_sesion(true);
}

void WriterHost::descontar_sesion() {
  if (!contado_) return;
  contado_ = false;
  estado_.contar_sesion(false);
}

LectorHost* WriterHost::nuevo_reader() { return new ReaderHost(enlaces_reader(), estado_); }

bool WriterHost::iniciar_reader() {
  try {
    std::unique_ptr<LectorHost> nuevo(nuevo_reader());
    trazar(10, "%s::%s=>stream=%x", nuevo->nombre(), nuevo->nombre(), direccion(&stream_));
    trazar(10, "%s::%s=>QUEUES=%x %x ", nuevo->nombre(), nuevo->nombre(), direccion(lw_),
           direccion(msg_queue()));
    std::lock_guard<std::mutex> guard(mtx_);
    reader_ = std::move(nuevo);
  } catch (const std::bad_alloc& e) {
    if (fix_) {
      trazar(0, "%s::Svc() badalloc Error new ReaderHostFix %s\n", nombre_, e.what());
    } else {
      trazar(0, "%s::Svc() badalloc ERROR new ReaderHost %s\n", nombre_, e.what());
    }
    anotar_fin(CausaFin::error_interno);
    salir_ = true;
    return false;
  }
  trazar(300, "%s::svc()=>>se crea ReaderHost ..\n", nombre_);
  trazar(300, "%s::svc()=>>mb=0  ..\n", nombre_);
  reader_->set_id(id_);
  trazar(300, "%s::svc()=>>seteo reader->id ..\n", nombre_);
  if (reader_->iniciar(com_->clave_canal(), com_->largo_clave_canal()) == -1) {
    trazar(300, "%s::svc()=>>fallo iniciar readerhost...\n", nombre_);
    anotar_fin(CausaFin::error_interno);
    detener_reader();
    trazar(300, "%s::svc()=>>delete reader...\n", nombre_);
    desconectar();
    desconectado_ = true;
    trazar(300, "%s::svc()=>>se ejecuto desconectar 3...\n", nombre_);
    if (fix_) {
      // Disconnected now, the writer leaves by the reconnection step.
      trazar(0, "%s::svc=>BORRANDO READER\n", nombre_);
    } else {
      trazar(0, "%s::svc=>ERROR BORRANDO READER\n", nombre_);
      salir_ = true;
    }
    return false;
  }
  return true;
}

// Whatever reached the queue before the session stood is not the session's:
// data is dropped; a status message or a HANGUP among it ends the session.
WriterHost::Paso WriterHost::vaciar_previos() {
  Cola& cola = *msg_queue();
  while (!cola.is_empty()) {
    trazar(10, "%s::svc=>MENSAJES PENDIENTES =%d\n", nombre_, static_cast<int>(cola.message_count()));
    ACE_Message_Block* mb = nullptr;
    ACE_Time_Value ya = ACE_Time_Value::zero;
    if (cola.dequeue_head(mb, &ya) == -1) break;
    const MbPtr previo(mb);
    const TipoMensaje tipo = previo->msg_type();
    if (tipo == READERERROR) {
      trazar(0, "%s::svc()=>Decolando STATUS READERERROR\n", nombre_);
    } else if (tipo == WRITERERROR || tipo == HANGUP) {
      trazar(0, "%s::svc()=>Decolando STATUS WRITERERROR\n", nombre_);
    } else if (tipo == HOSTREADERERROR) {
      trazar(0, "%s::svc()=>Decolando STATUS HOSTREADERERROR\n", nombre_);
    } else {
      continue;
    }
    salir_ = true;
    break;
  }
  if (salir_ && reader_) {
    desconectar();
    desconectado_ = true;
    trazar(300, "%s::svc()=>>desconectar 11...\n", nombre_);
    detener_reader();
    return Paso::salir;
  }
  return Paso::seguir;
}

// The presentation: "0000%4s00%12s000000007SST;%s;%s;" with the agent code,
// the local date and time, the version text and the session number; its
// length in the first four characters, an end mark after it, all in EBCDIC.
int WriterHost::presentarse(const char* agente) {
  char fecha[16] = {};
  const time_t ahora = ACE_OS::time(nullptr);
  struct tm t;
  ACE_OS::localtime_r(&ahora, &t);
  std::strftime(fecha, sizeof fecha, "%y%m%d%H%M%S", &t);
  char codigo[kLargoAgente + 1] = {};
  ebcdic_a_ascii(agente, kLargoAgente, codigo);
  codigo_ = codigo;
  sesion_.set_codigo(codigo_);
  trazar(50, "presentarse: mercado-agente %4s, fecha %s\n", codigo, fecha);

  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kBufferPresentacion]);
  if (!buffer) return -1;
  const std::string version = estado_.verinfo();
  int largo = std::snprintf(buffer.get(), kBufferPresentacion - 1, "0000%4s00%12s000000007SST;%s;%s;", codigo,
                            fecha, version.c_str(), nro_sesion_);
  if (largo > kBufferPresentacion - 2) largo = kBufferPresentacion - 2;
  char cifras[16];
  std::snprintf(cifras, sizeof cifras, "%4.4d", largo);
  std::memcpy(buffer.get(), cifras, 4);
  buffer[largo] = '.';
  const int total = largo + 1;
  volcar(400, false, buffer.get(), total);
  ascii_a_ebcdic(buffer.get(), total, buffer.get());
  trazar(50, "%s::svc()=>>set buffer presentacion ...\n", nombre_);

  com_->set_puntero(buffer.get(), total, false);
  com_->set_compresion('0');
  com_->set_cifrado('0');
  pasar_log_canal(true);
  const int rc = com_->enviar(1, timeout_);
  const int error = errno;
  com_->clean();  // the channel refers to the buffer, which goes now
  if (rc > 0) {
    trazar(50, "%s::svc()=>envio OK mensaje 0007 (RC=%d, H=%d)", nombre_, rc,
           plataforma::numero_handle(stream_.get_handle()));
    trazar(300, "%s::svc()=>>delete buffer.ptr ...\n", nombre_);
    return 0;
  }
  buffer.reset();
  anotar_fin(causa_de_falla(error, CausaFin::host_cerro, CausaFin::host_no_responde));
  trazar(0, "%s::svc()=>ERROR enviando a HOST MANEJO COMPRESION", nombre_);
  desconectar();
  trazar(300, "%s::svc()=>>desconectar 4 ...\n", nombre_);
  if (reader_) {
    trazar(300, "%s::svc()=>>reader detener ...\n", nombre_);
    trazar(300, "%s::svc()=>>delete reader  ...\n", nombre_);
    detener_reader();
  }
  return -1;
}

// The client's records follow the presentation once the host has answered
// it, or after the presentation's pause when it has not (they then go as
// they would have gone, and the reader reports the answer when it comes).
void WriterHost::esperar_respuesta() {
  sesion_.esperar_respuesta(tiempos_.pausa_presentacion,
                            [this] { return estado_.stop.load() || salir_.load(); });
}

// Records one by one after the presentation: while the writer waits on an
// empty queue, the local reader may send what it reads itself. Blocks (MCAS)
// and the Fix kind always go through the queue.
void WriterHost::abrir_envio_directo() {
  if (fix_ || estado_.cfg.get(seccion_, "ROL") == "MCAS") return;
  std::lock_guard<std::mutex> guard(mtx_);
  if (conectado_ && stream_.get_handle() != ACE_INVALID_HANDLE)
    cola_.abrir_envio_directo(stream_.get_handle());
}

// ---------------------------------------------------------------------------
// A record's trip

// One message from the queue, or a heartbeat when the queue stayed quiet for
// a heartbeat period; then the round ends.
WriterHost::Paso WriterHost::atender_cola() {
  mb_.reset();
  if (fix_) {
    trazar(300, "%s::svc()=>>mb=0...\n", nombre_);
    trazar(10, "%s::svc()=>decolar...", nombre_);
  } else {
    trazar(10, "%s::svc()=>decolar... %d\n", nombre_, periodo_latido_ / 1000);
  }
  bool latido = false;
  const int rc = decolar(&latido);
  if (latido) {
    const Paso paso = enviar_latido();
    if (paso != Paso::seguir) return paso;
  } else {
    const Paso paso = atender_mensaje(rc);
    if (paso != Paso::seguir) return paso;
    liberar_mb();
  }
  if (!activo_) return Paso::fin;
  inmediato_ = false;
  return Paso::seguir;
}

int WriterHost::decolar(bool* latido) {
  ACE_Message_Block* mb = nullptr;
  int rc;
  if (periodo_latido_ <= 0) {
    rc = getq(mb);
    if (fix_) {
      trazar(300, "%s::svc()=>>salio getq ...\n", nombre_);
      if (rc != -1) trazar(10, "%s::svc()=>decolar FIN", nombre_);
    }
  } else {
    errno = 0;
    ACE_Time_Value periodo;
    periodo.msec(static_cast<long>(periodo_latido_));
    InstanteCola plazo = msg_queue()->gettimeofday();
    plazo += periodo;
    rc = getq(mb, &plazo);
    // The reader's own sends keep the session from being quiet too: the
    // period runs again from the last of them.
    while (rc == -1 && plataforma::es_bloqueo(errno)) {
      InstanteCola siguiente = cola_.ultimo_envio_directo();
      siguiente += periodo;
      if (siguiente <= msg_queue()->gettimeofday()) break;
      plazo = siguiente;
      rc = getq(mb, &plazo);
    }
    const int error = errno;
    if (rc == -1 && !estado_.stop) {
      const ACE_Time_Value ahora = msg_queue()->gettimeofday();
      trazar(10, "%s::svc()=> timing ... %lu/%lu/%ld, errno=%d\n", nombre_,
             static_cast<unsigned long>(plazo.msec()), static_cast<unsigned long>(ahora.msec()),
             static_cast<long>(plazo.msec() - ahora.msec()), error);
      if (plataforma::es_bloqueo(error)) *latido = true;
    }
    errno = error;
  }
  if (rc != -1) mb_.reset(mb);
  return rc;
}

WriterHost::Paso WriterHost::atender_mensaje(int rc) {
  if (estado_.stop) {
    anotar_fin(CausaFin::detencion);
    activo_ = false;
    return Paso::fin;
  }
  trazar(100, "%s::svc()=>>sale de decolar (%d)...\n", nombre_, rc);
  if (rc == -1) {
    trazar(0, "%s::svc()=>ERROR en decola state=%d, %s", nombre_, msg_queue()->state(),
           texto_errno_s().c_str());
    if (reintentos_decola_ == 0) {
      anotar_fin(CausaFin::error_interno);
      activo_ = false;
      return Paso::fin;
    }
    --reintentos_decola_;
    return Paso::seguir;
  }
  const TextosCola& textos = fix_ ? kTextosFix : kTextosEstandar;
  const TipoMensaje tipo = mb_->msg_type();
  if (tipo == DATOS) return atender_datos();
  if (tipo == HANGUP) {
    trazar(10, textos.hangup, nombre_);
    return fin_del_cliente();
  }
  if (tipo == READERERROR) return error_envio(textos.readererror, "%s::svc()=>>desconectar 6 ...\n");
  if (tipo == WRITERERROR) return error_envio(textos.writererror, "%s::svc()=>>desconectar 7 ...\n");
  if (tipo == HOSTREADERERROR) return error_envio(textos.hostreadererror, "%s::svc()=>>desconectar 5 ...\n");
  trazar(10, textos.desconocido, nombre_);
  return fin_del_cliente();
}

// A HANGUP (or a kind no task sends) ends the client's session.
WriterHost::Paso WriterHost::fin_del_cliente() {
  activo_ = false;
  return Paso::seguir;
}

// A data message: the client's first one becomes the presentation; every
// later one goes to the host as it is.
WriterHost::Paso WriterHost::atender_datos() {
  const TextosCola& textos = fix_ ? kTextosFix : kTextosEstandar;
  trazar(10, textos.datos, nombre_);
  while (!conectado_) {
    if (!activo_) return Paso::seguir;
    trazar(10, textos.no_conectado, nombre_, static_cast<int>(tiempos_.espera_datos.sec()));
    if (!dormir_atento(tiempos_.espera_datos)) return Paso::seguir;
  }
  if (!activo_) return Paso::seguir;
  if (fix_) {
    // The Fix kind's console lines before every send.
    std::fprintf(stdout, "antes timeout \n");
    std::fprintf(stdout, "vlog desde el cfgs %d  \n", timeout_);
  } else if (primer_mensaje_) {
    char agente[kLargoAgente] = {};
    const size_t largo = mb_->length();
    if (largo > static_cast<size_t>(kOffsetAgente)) {
      const size_t n =
          largo - kOffsetAgente < static_cast<size_t>(kLargoAgente) ? largo - kOffsetAgente : kLargoAgente;
      std::memcpy(agente, mb_->rd_ptr() + kOffsetAgente, n);
    }
    if (presentarse(agente) != 0) {
      activo_ = false;
      return Paso::seguir;
    }
    liberar_mb();
    esperar_respuesta();
    primer_mensaje_ = false;
    abrir_envio_directo();
    return Paso::seguir;
  }
  // At the levels that log the channel's own lines of a send, one send per
  // message keeps those lines beside the message's.
  if (!fix_ && !traza(kNivelCanal)) return enviar_lote();
  const int largo = static_cast<int>(mb_->length());
  trazar(10, "%s::svc()=>enviando ... BYTES=%d", nombre_, largo);
  volcar(400, es_mcas_ != 0, mb_->rd_ptr(), largo);
  const int rc = enviar_com(mb_.get());
  if (rc > 0) {
    anotar_enviados();
    trazar(10, "%s::svc()=>envio OK (RC=%d, H=%d)", nombre_, rc,
           plataforma::numero_handle(stream_.get_handle()));
    return Paso::seguir;
  }
  anotar_falla_envio();
  return error_envio("%s::svc()=>ERROR enviando a HOST", "%s::svc()=>>desconectar 8 ...\n");
}

// The data message taken and the data messages already queued behind it, up
// to one frame's worth, go to the host in one send: the bytes on the wire
// are those of a send per message, in the same order. A status message or a
// HANGUP ends the gathering and stays at the head of the queue for the next
// round. Once the send has gone, each message's lines are logged as the loop
// logs them when it takes and sends the messages one at a time (below the
// channel's level nothing else is logged in between, so the log reads as it
// would); the last message stays in mb_ for the round to release.
WriterHost::Paso WriterHost::enviar_lote() {
  reunir_lote();
  com_->set_puntero(mb_.get(), false);
  for (const MbPtr& mb : lote_) com_->set_puntero(mb.get(), true);
  com_->set_compresion('0');
  com_->set_cifrado('0');
  pasar_log_canal(true);
  const int rc = com_->enviar(1, timeout_);
  const int error = errno;
  com_->clean();
  if (rc <= 0) {
    errno = error;
    anotar_falla_envio();
    trazar(10, "%s::svc()=>enviando ... BYTES=%d", nombre_, static_cast<int>(mb_->length()));
    volcar(400, es_mcas_ != 0, mb_->rd_ptr(), static_cast<int>(mb_->length()));
    lote_.clear();
    return error_envio("%s::svc()=>ERROR enviando a HOST", "%s::svc()=>>desconectar 8 ...\n");
  }
  anotar_enviados();
  const int handle = plataforma::numero_handle(stream_.get_handle());
  trazar_envio(handle);
  for (size_t i = 0; i < lote_.size(); ++i) {
    liberar_mb();
    mb_ = std::move(lote_[i]);
    trazar(10, "%s::svc()=>decolar... %d\n", nombre_, periodo_latido_ / 1000);
    trazar(100, "%s::svc()=>>sale de decolar (%d)...\n", nombre_, restantes_[i]);
    trazar(10, kTextosEstandar.datos, nombre_);
    trazar_envio(handle);
  }
  lote_.clear();
  return Paso::seguir;
}

// The send of mb_ and lote_ has ended: their records' latency, from their
// receipt, with one clock read.
void WriterHost::anotar_enviados() {
  if (metricas_ == nullptr) return;
  const uint64_t ahora = reloj_ns();
  const auto anotar = [&](const ACE_Message_Block* mb) {
    const Sello sello = sello_de(mb);
    if (sello.registros > 0 && sello.recibido != 0)
      metricas_->anotar_latencia(kClienteHost, ahora - sello.recibido, sello.registros);
  };
  anotar(mb_.get());
  for (const MbPtr& mb : lote_) anotar(mb.get());
}

// Takes, without waiting, the data messages queued behind mb_ while their
// bytes fit in one frame with those already taken.
void WriterHost::reunir_lote() {
  lote_.clear();
  restantes_.clear();
  size_t total = mb_->length();
  while (total < kMaxLote && !estado_.stop) {
    int restantes = 0;
    ACE_Message_Block* siguiente = cola_.tomar_si(
        [total](const ACE_Message_Block& m) {
          return m.msg_type() == DATOS && total + m.length() <= kMaxLote;
        },
        &restantes);
    if (siguiente == nullptr) break;
    lote_.emplace_back(siguiente);
    restantes_.push_back(restantes);
    total += siguiente->length();
  }
}

// The lines of one data message sent (mb_'s): its length, its dump and the
// send's result for it.
void WriterHost::trazar_envio(int handle) {
  const int largo = static_cast<int>(mb_->length());
  trazar(10, "%s::svc()=>enviando ... BYTES=%d", nombre_, largo);
  volcar(400, es_mcas_ != 0, mb_->rd_ptr(), largo);
  trazar(10, "%s::svc()=>envio OK (RC=%d, H=%d)", nombre_, largo, handle);
}

WriterHost::Paso WriterHost::enviar_latido() {
  MbPtr latido_mb;
  try {
    latido_mb = crear_mensaje(reinterpret_cast<const char*>(latido), kLargoLatido);
  } catch (const std::bad_alloc& e) {
    trazar(0, "%s::Svc() ERROR: armando HB, badalloc %s\n", nombre_, e.what());
    salir_ = true;
    return Paso::fin;
  }
  trazar(10, "%s::svc()=>arma latido... \n", nombre_);
  const int rc = enviar_com(latido_mb.get());
  if (rc > 0) {
    if (metricas_ != nullptr) metricas_->contar_latido(kClienteHost);
    trazar(10, "%s::svc()=>envio OK (RC=%d, H=%d)", nombre_, rc,
           plataforma::numero_handle(stream_.get_handle()));
    errno = 0;
    return Paso::seguir;
  }
  anotar_falla_envio();
  error_envio("%s::svc()=>ERROR enviando a HOST", "%s::svc()=>>desconectar 8 ...\n");
  return Paso::seguir;
}

// The message's bytes go to the host as they are, through the channel in
// its plain mode, without a copy of ours.
int WriterHost::enviar_com(const ACE_Message_Block* mb) {
  com_->set_puntero(mb, false);
  com_->set_compresion('0');
  com_->set_cifrado('0');
  pasar_log_canal(true);
  const int rc = com_->enviar(1, timeout_);
  const int error = errno;
  com_->clean();
  errno = error;
  return rc;
}

// A send to the host failed (errno tells why): a send that ran out of
// TIMEOUT found a host that takes nothing; anything else, a host gone.
void WriterHost::anotar_falla_envio() {
  anotar_fin(causa_de_falla(errno, CausaFin::host_cerro, CausaFin::host_no_responde));
}

void WriterHost::anotar_fin(CausaFin causa) {
  sesion_.anotar_fin(causa, estado_.stop.load(), estado_.fuerahorario.load());
}

// A send failed or a status message came: the connection goes and the
// reader with it; the loop then ends.
WriterHost::Paso WriterHost::error_envio(const char* linea, const char* numero) {
  trazar(0, linea, nombre_);
  desconectar();
  desconectado_ = true;
  trazar(300, numero, nombre_);
  if (reader_) {
    trazar(300, "%s::svc()=>>reader detener ...\n", nombre_);
    detener_reader();
    trazar(300, "%s::svc()=>>reader delete ...\n", nombre_);
  }
  cerrar_stream();
  trazar(300, "%s::svc()=>>reader =0 ...\n", nombre_);
  return Paso::seguir;
}

// A send to the host waits for room no more once its session has ended:
// the agent stops, the writer is told to leave, the connection has been
// shut down (detener), or the client's side has ended and deactivated
// cola_host because not even its HANGUP found room.
bool WriterHost::envio_abandonado() const {
  return estado_.stop.load() || salir_.load() || !conectado_.load() || cola_.desactivada();
}

// ---------------------------------------------------------------------------
// The session's end

void WriterHost::detener_reader() {
  std::unique_ptr<LectorHost> reader;
  {
    std::lock_guard<std::mutex> guard(mtx_);
    reader = std::move(reader_);
  }
  if (reader) reader->detener();
}

void WriterHost::liberar_mb() {
  if (mb_) trazar(300, "%s::svc()=>>release mb ...\n", nombre_);
  mb_.reset();
  trazar(300, "%s::svc()=>>mb=0 ...\n", nombre_);
}

// The end: the connection shut down, the message in hand released, the
// reader stopped, the stream closed, the session counted off; then the
// client is hung up and the acceptor told, which reaps the writer.
void WriterHost::terminar() {
  if (!desconectado_) desconectar();
  trazar(300, "%s::svc()=>>desconectar ...\n", nombre_);
  liberar_mb();
  if (reader_) {
    trazar(10, "%s::svc()=>DETENIENDO READER-REMOTO\n", nombre_);
    detener_reader();
    trazar(300, "%s::svc()=>>reader detener ...\n", nombre_);
    trazar(300, "%s::svc()=>>reader delete ...\n", nombre_);
  }
  cerrar_stream();
  descontar_sesion();
  linea_fin_sesion();
  trazar(300, "%s::svc()=>>informar desconectado ...\n", nombre_);
  informar_desconectado(kRolGateway);
  trazar(10, "%s::svc()=>FIN THREAD\n", nombre_);
  trazar(300, "%s::svc()=>>acceptor_2 desconectar ...\n", nombre_);
  // The Fix kind counts its client off first, then hangs it up.
  if (fix_ && acceptor_2_ != nullptr) acceptor_2_->desconectar(this);
  colgar_cliente();
  if (!fix_ && acceptor_2_ != nullptr) acceptor_2_->desconectar(this);
  trazar(300, "%s::svc()=>>acceptor_2 desconectar finalizo ...\n", nombre_);
  terminado_ = true;
}

// The session's end line, once its host reader has ended (it counts what
// went towards the client) and before the client is hung up. What the
// client sent counts as its local reader handed it on, before the HANGUP
// or READERERROR that ended the session, or as far as it had got when the
// host's side ended it.
void WriterHost::linea_fin_sesion() {
  anotar_fin(CausaFin::error_interno);  // when nothing else has been recorded
  const double duracion = (ahora_monotono() - inicio_).msec() / 1000.0;
  const std::string cliente = sesion_.cliente();
  const std::string numero = fix_ ? std::string("-") : sesion_.numero();
  // The counts as text: the C runtimes disagree on the length modifier of
  // a 64-bit number.
  const std::string cuentas = "cliente->host registros=" + std::to_string(sesion_.registros_cliente()) +
                              " bytes=" + std::to_string(sesion_.bytes_cliente()) +
                              " host->cliente registros=" + std::to_string(sesion_.registros_host()) +
                              " bytes=" + std::to_string(sesion_.bytes_host());
  trazar(0, "FIN SESION conexion=%d cliente=%s codigo=%s sesion=%s cifrada=%s duracion=%.3fs %s causa=%s",
         indice_, cliente.c_str(), codigo_.empty() ? "-" : codigo_.c_str(), numero.c_str(),
         sesion_.respuesta() && sesion_.encriptar() ? "si" : "no", duracion, cuentas.c_str(),
         texto_causa(sesion_.causa_fin()));
  sesion_.retirar();
}

// Every end of a client's session hangs its client up: HANGUP to its local
// writer, or, when the queue stays full, the queue deactivated, which ends
// the local writer all the same.
void WriterHost::colgar_cliente() {
  if (!fix_ && id_ == 0) trazar(0, "%s::detener()=> ERROR LocalWriter no informó el ID\n", nombre_);
  Cola* cola = lw_ != nullptr ? lw_->obtener_cola() : nullptr;
  if (cola == nullptr) {
    if (!fix_) trazar(10, "%s::detener()=> puntero  es null LW\n", nombre_);
    return;
  }
  if (!fix_)
    trazar(10, "%s::detener()=> puntero desactivado LW %d \n", nombre_, static_cast<int>(direccion(cola)));
  try {
    MbPtr mb = crear_estado(HANGUP);
    if (encolar_hangup(*cola, mb) != -1) return;
    trazar(10, "%s::detener()=> no es posible encolar LW\n", nombre_);
  } catch (const std::bad_alloc& e) {
    if (fix_) {
      trazar(0, "%s::detener() badalloc Error new Mb8 %s\n", nombre_, e.what());
    } else {
      trazar(0, "%s::detener() badalloc ERROR new Mb8 %s\n", nombre_, e.what());
    }
  }
  cola->deactivate();
}
