// LocalWriter.cpp -- writing to a local client of a standard connection.
#include "local/LocalWriter.h"

#include <cstring>
#include <new>
#include <string>

#include <ace/OS_NS_sys_time.h>

#include "local/LocalReader.h"
#include "local/tiempos.h"
#include "platform/errores.h"
#include "records/Metricas.h"
#include "records/unidades.h"
#include "support/opciones_tcp.h"
#include "support/utilidades.h"

namespace {

CodecsLocales::Reglas reglas_empaque() {
  CodecsLocales::Reglas reglas;
  reglas.nivel_error_compresion = 10;
  reglas.nivel_comparacion = 10;
  reglas.clave_en_cada_bloque = true;
  reglas.si_falla = Empaque::fatal;
  return reglas;
}

// The most bytes of records one gathered write to the client carries.
const size_t kMaxLote = 64 * 1024;
// The lowest level of the lines about the inside of a write or a queue.
const int kNivelDetalle = 75;

}  // namespace

LocalWriter::LocalWriter(int rol, interface_conexion* conexion, interface_msg_queue* cola_host,
                         int valor_aceptor, int reservado, const char* seccion, interface_msg_queue* aceptor,
                         short volcado, st_wrk& estado, const TiemposLocales& tiempos,
                         ACE_Thread_Manager* hilos, ACE_Reactor* reactor)
    : EscritorLocal("LocalWriter", false, rol, conexion, cola_host, valor_aceptor, reservado, seccion,
                    aceptor, volcado, estado, tiempos, hilos, reactor) {}

void LocalWriter::ajustar_socket() {
  const ACE_HANDLE handle = peer().get_handle();
  SetTcpOption(handle, "TCP_SNDBUF", seccion_, estado_);
  SetTcpOption(handle, "TCP_RCVBUF", seccion_, estado_);
  // The settings' texts and the socket's buffer sizes are read for these
  // lines only.
  if (traza(10)) {
    trazar(10, "%s::open()=>TCP_KEEPALIVE=%s, TCP_SNDBUF=%s, TCP_RCVBUF=%s\n", nombre_,
           estado_.cfg.get(seccion_, "TCP_KEEPALIVE").c_str(),
           estado_.cfg.get(seccion_, "TCP_SNDBUF").c_str(), estado_.cfg.get(seccion_, "TCP_RCVBUF").c_str());
  }
  if (estado_.cfg.get_int(seccion_, "TCP_KEEPALIVE") != 0) SetKeepaliveOptions(handle, seccion_, estado_);
  if (estado_.cfg.get_int(seccion_, "TCP_NODELAY") != 0) {
    SetTcpOption(handle, "TCP_NODELAY", seccion_, estado_);
  } else if (traza(10)) {
    trazar(10, "%s::open()=>sin TCP_NODELAY=%s\n", nombre_, estado_.cfg.get(seccion_, "TCP_NODELAY").c_str());
  }
  if (traza(10)) {
    trazar(10, "%s::open()=>SO_RCVBUF=%d\n", nombre_, leer_opcion(kOpcionRcvbuf, handle));
    trazar(10, "%s::open()=>SO_SNDBUF=%d\n", nombre_, leer_opcion(kOpcionSndbuf, handle));
  }
}

LectorLocal* LocalWriter::crear_lector() {
  return new LocalReader(cola_host_, conexion_, &handle_, rol_, this, valor_aceptor_, estado_, seccion_,
                         tiempos_, thr_mgr());
}

int LocalWriter::svc() {
  arrancar();
  if (preparar_area()) bucle();
  terminar();
  return -1;
}

void LocalWriter::arrancar() {
  trazar(10, "%s::svc()", nombre_);
  soltar_open();
  limite_ = limite_escritura();
  mmax_ = estado_.cfg.get_int(seccion_, "MMAX");
  try {
    codecs_.reset(new CodecsLocales(estado_, conexion_->sesion(), nombre_, volcado_ != 0, reglas_empaque(),
                                    tiempos_.espera_clave,
                                    [this] { return estado_.stop.load() || !lector_activo(); }));
  } catch (const std::bad_alloc& e) {
    trazar(0, "%s::Svc() badalloc ERROR new Pools %s\n", nombre_, e.what());
  }
  tmax_ = estado_.cfg.get_int(seccion_, "TMAX");
  inicio_ = ahora_monotono();
  const std::string rol = estado_.cfg.get(seccion_, "ROL");
  mcng_ = rol == "MCNG";
  if (mcng_) {
    trazar(300, "%s::svc() esMCNG.\n", nombre_);
  } else if (rol == "NGMC") {
    trazar(300, "%s::svc() esNGMC.\n", nombre_);
  }
}

bool LocalWriter::preparar_area() {
  if (!codecs_) return false;
  trazar(300, "%s::svc()=>asigna %d ..\n", nombre_, mmax_);
  try {
    Desempaque::Reglas reglas;
    reglas.ebcdic = volcado_ != 0;
    reglas.escritor = true;
    desempaque_.reset(
        new Desempaque(estado_, nombre_, mmax_, reglas, codecs_->compresion(), codecs_->cifrado()));
    if (mcng_) bloque_.reset(new Bloque(mmax_));
  } catch (const std::bad_alloc& e) {
    trazar(0, "%s::Svc() badalloc ERROR new %d %s\n", nombre_, mmax_, e.what());
    return false;
  }
  return true;
}

// Ends on HANGUP, on a failed write or unpack, on stop, or once the local
// reader has ended (looked at after every message and every window).
void LocalWriter::bucle() {
  // Records one by one: while the writer waits on an empty queue, the host
  // reader may write what it reads to the client itself.
  if (!mcng_) cola_.abrir_envio_directo(handle_);
  for (;;) {
    trazar(10, "%s::svc()=>esperando un mensaje para monitor ROL=%c...\n", nombre_, letra());
    if (estado_.stop) return;
    const Toma toma = mcng_ ? tomar_mcng() : tomar();
    if (toma == Toma::fin) return;
    if (toma == Toma::mensaje) {
      if (!recibido()) return;
      const bool bloque =
          mb_->length() >= static_cast<size_t>(kCabeceraBloque) && es_tipo_bloque(mb_->rd_ptr()[kLargoCampo]);
      if (!(bloque ? atender_bloque() : atender_registro())) return;
    }
    if (!lector_activo()) return;
  }
}

LocalWriter::Toma LocalWriter::tomar() {
  trazar(300, "%s::svc()=>antes lectura getq sin timeout ..\n", nombre_);
  ACE_Message_Block* mb = nullptr;
  const int rc = tomar_mensaje(mb);
  const int error = errno;
  trazar(300, "%s::svc()=>lectura getq() ..\n", nombre_);
  if (rc == -1) {
    errno = error;
    if (traza(0)) trazar(0, "%s::svc()=>ERROR DECOLANDO %s\n", nombre_, texto_errno_s().c_str());
    return Toma::fin;
  }
  mb_.reset(mb);
  return Toma::mensaje;
}

// Mode MCNG: takes a message only until the batching window runs out; a full
// block, or a window run out with records gathered, sends the block instead.
LocalWriter::Toma LocalWriter::tomar_mcng() {
  trazar(300, "%s::svc()=>esMCNG valido bloqueLen >= mmax..\n", nombre_);
  if (bloque_->lleno()) {
    trazar(10, "%s::svc()=>supero max bloque.. %d", nombre_, bloque_->largo());
    trazar(10, "%s::svc()=>es envio.\n", nombre_);
    return enviar_bloque() ? Toma::nada : Toma::fin;
  }
  trazar(300, "%s::svc()=>esMCNG valido espera == 0..\n", nombre_);
  if (espera_ == 0) {
    trazar(10, "%s::svc()=>comienza espera mmax.. %d", nombre_, tmax_);
    inicio_ = ahora_monotono();
    espera_ = tmax_ > 0 ? tmax_ : 1;
  } else {
    trazar(300, "%s::svc()=>esMCNG calculo tstop..\n", nombre_);
    const long transcurrido = transcurrido_ms(inicio_);
    if (transcurrido < tmax_) {
      espera_ = static_cast<int>(tmax_ - transcurrido);
      trazar(10, "%s::svc()=>nueva espera.. To%d", nombre_, espera_);
    } else {
      trazar(10, "%s::svc()=>supero el tiempo espera mmax.. To%d", nombre_, static_cast<int>(transcurrido));
      if (!bloque_->vacio()) return enviar_bloque() ? Toma::nada : Toma::fin;
      espera_ = 0;
      trazar(300, "%s::svc()=>esMCNG bloqueLen==0 espera =0..\n", nombre_);
      return Toma::nada;
    }
  }
  trazar(300, "%s::svc()=>esMCNG calculo tv y getq(mb,&tv)..\n", nombre_);
  ACE_Time_Value espera;
  espera.msec(static_cast<long>(espera_));
  InstanteCola plazo = cola_.gettimeofday();
  plazo += espera;
  ACE_Message_Block* mb = nullptr;
  const int rc = tomar_mensaje(mb, &plazo);
  const int error = errno;
  trazar(300, "%s::svc()=>lectura getq() ..\n", nombre_);
  if (rc == -1) {
    if (plataforma::es_bloqueo(error)) return Toma::nada;  // the window ran out
    // The queue was deactivated: what was gathered still goes out, then the
    // writer ends.
    errno = error;
    if (traza(0)) trazar(0, "%s::svc()=>ERROR DECOLANDO %s\n", nombre_, texto_errno_s().c_str());
    if (!bloque_->vacio()) enviar_bloque();
    return Toma::fin;
  }
  mb_.reset(mb);
  return Toma::mensaje;
}

// A block from the host: unpacked into its records, which go to the client
// in one write; in mode MCNG passed through as it is.
bool LocalWriter::atender_bloque() {
  const char tipo = mb_->rd_ptr()[kLargoCampo];
  const int carga = static_cast<int>(mb_->length()) - kCabeceraBloque;
  trazar(300, "%s::Svc() req5.tipo \n", nombre_);
  trazar(300, "%s::Svc() calculo long \n", nombre_);
  trazar(300, "%s::svc()=>setea en 0 los 50k ..\n", nombre_);
  mb_->rd_ptr(static_cast<size_t>(kCabeceraBloque));
  trazar(300, "%s::Svc() avanza 5 \n", nombre_);
  trazar(300, "%s::Svc() memcpy \n", nombre_);
  trazar(300, "%s::svc()=>set buffer.len ..\n", nombre_);
  trazar(300, "%s::Svc() asigna buff \n", nombre_);
  if (tipo == kBloqueComprimido) {
    trazar(50, "%s::Svc() info DESCOMPRESION OK length antes %d\n", nombre_, carga);
  } else {
    trazar(50, "%s::Svc() info DESENCRIPCION OK length antes %d\n", nombre_, carga);
  }
  volcar(400, mb_->rd_ptr(), carga);
  if (mcng_) return pasar_bloque();

  // Kind 2 is deciphered (under the session key once the host reader has
  // derived it); kinds 1 and 3 are only decompressed.
  const bool cifrado = tipo == kBloqueCifrado;
  if (cifrado && conexion_->sesion().encriptar() && !codecs_->poner_clave()) return false;
  switch (desempaque_->abrir(mb_->rd_ptr() - kCabeceraBloque, carga + kCabeceraBloque, cifrado, carga)) {
    case Desempaque::Resultado::error:
      conexion_->sesion().anotar_fin(CausaFin::host_danado, estado_.stop.load(), estado_.fuerahorario.load());
      return false;
    case Desempaque::Resultado::latido:
      mb_.reset();
      return true;
    case Desempaque::Resultado::registros:
      break;
  }
  volcar(400, desempaque_->datos(), desempaque_->largo());
  const bool escrito =
      escribir_desempaquetados(desempaque_->datos(), static_cast<size_t>(desempaque_->largo()));
  desempaque_->soltar();
  if (!escrito) return false;
  if (metricas_ != nullptr) anotar_envio(mb_.get(), reloj_ns());
  liberar_mensaje();
  trazar(10, "%s::svc()=>envio OK \n", nombre_);
  return true;
}

// Mode MCNG: the host's block goes to the client byte for byte, head
// included, after any records gathered before it.
bool LocalWriter::pasar_bloque() {
  trazar(10, "%s=>enviando comprimido\n", nombre_);
  mb_->rd_ptr(mb_->rd_ptr() - kCabeceraBloque);
  trazar(300, "%s::svc()=>retrocedo mb->rd_ptr(-5) ..\n", nombre_);
  if (!bloque_->vacio() && !enviar_bloque()) return false;
  if (escribir(mb_->rd_ptr(), mb_->length(), 0, 10) != Escritura::completa) {
    error_envio(false);
    return false;
  }
  if (metricas_ != nullptr) anotar_envio(mb_.get(), reloj_ns());
  trazar(300, "%s::svc()=>enviado ..\n", nombre_);
  mb_.reset();
  return true;
}

bool LocalWriter::atender_registro() {
  trazar(10, "%s::Svc() data sin comprimir\n", nombre_);
  if (mcng_) return reunir_registro();
  // At the levels that log what goes on inside a write, one write per record
  // keeps those lines beside the record's.
  return traza(kNivelDetalle) ? enviar_registro() : enviar_registros();
}

// The record taken and the records already queued behind it go to the
// client in gathered writes, from the messages' own buffers: the bytes are
// those of a write per record, in the same order. A block, a HANGUP or any
// other kind ends the gathering and is taken next, in its order. Once the
// write is complete, each record's lines are logged as the loop logs them
// when it takes and writes the records one at a time.
bool LocalWriter::enviar_registros() {
  reunir_registros();
  if (lote_.empty()) return enviar_registro();
  trozos_.clear();
  agregar_trozos(mb_.get());
  for (const MbPtr& mb : lote_) agregar_trozos(mb.get());
  if (escribir_v(trozos_.data(), static_cast<int>(trozos_.size()), 0, 0) != Escritura::completa) {
    error_envio(true);
    volcar_mensaje(mb_.get(), nombre_, 0, log(), kMaxUnidad);
    lote_.clear();
    return false;
  }
  if (metricas_ != nullptr) {
    const uint64_t ahora = reloj_ns();
    anotar_envio(mb_.get(), ahora);
    for (const MbPtr& mb : lote_) anotar_envio(mb.get(), ahora);
  }
  liberar_mensaje();
  trazar(10, "%s::svc()=>envio OK \n", nombre_);
  for (MbPtr& mb : lote_) {
    trazar(10, "%s::svc()=>esperando un mensaje para monitor ROL=%c...\n", nombre_, letra());
    trazar(300, "%s::svc()=>antes lectura getq sin timeout ..\n", nombre_);
    trazar(300, "%s::svc()=>lectura getq() ..\n", nombre_);
    mb_ = std::move(mb);
    recibido();
    trazar(10, "%s::Svc() data sin comprimir\n", nombre_);
    liberar_mensaje();
    trazar(10, "%s::svc()=>envio OK \n", nombre_);
  }
  lote_.clear();
  return true;
}

// Takes, without waiting, the record messages queued behind mb_ while their
// bytes stay within kMaxLote with those already taken, and while the
// writer would go on to take them (no stop, the reader still running).
void LocalWriter::reunir_registros() {
  lote_.clear();
  size_t total = mb_->total_length();
  while (total < kMaxLote && !estado_.stop && lector_activo()) {
    ACE_Message_Block* siguiente = cola_.tomar_si([total](const ACE_Message_Block& m) {
      // A block is unpacked, not gathered.
      return m.msg_type() == DATOS && total + m.total_length() <= kMaxLote &&
             !(m.length() >= static_cast<size_t>(kCabeceraBloque) && es_tipo_bloque(m.rd_ptr()[kLargoCampo]));
    });
    if (siguiente == nullptr) break;
    lote_.emplace_back(siguiente);
    total += siguiente->total_length();
  }
}

void LocalWriter::agregar_trozos(const ACE_Message_Block* mb) {
  for (const ACE_Message_Block* m = mb; m != nullptr; m = m->cont())
    if (m->length() > 0) trozos_.push_back(plataforma::Trozo{m->rd_ptr(), m->length()});
}

// A record goes to the client from the message's own buffer, waiting for as
// long as the client keeps the socket full.
bool LocalWriter::enviar_registro() {
  if (!escribir_mensaje()) return false;
  if (metricas_ != nullptr) anotar_envio(mb_.get(), reloj_ns());
  liberar_mensaje();
  trazar(10, "%s::svc()=>envio OK \n", nombre_);
  return true;
}

// Mode MCNG: a record joins the block. One that does not fit first sends
// what is gathered; one larger than MMAX goes out as it is.
bool LocalWriter::reunir_registro() {
  const int n = static_cast<int>(mb_->length());
  if (n > 0 && !bloque_->admite(n)) {
    if (!bloque_->vacio() && !enviar_bloque()) return false;
    if (!bloque_->admite(n)) return enviar_registro();
  }
  trazar(10, "%s::svc()=>copio mb al bloque. len=%d lenmb=%d\n", nombre_, bloque_->largo(), n);
  if (n > 0) {
    // The block's records' latency runs from the first one's receipt.
    const Sello sello = sello_de(mb_.get());
    if (bloque_->vacio()) recibido_bloque_ = sello.recibido;
    registros_bloque_ += sello.registros;
    bloque_->agregar(mb_->rd_ptr(), n);
  }
  volcar(400, mb_->rd_ptr(), n);
  trazar(10, "%s::svc()=>copiado mb al bloque. len=%d\n", nombre_, bloque_->largo());
  trazar(10, "%s::svc()=> bloque. len=%d\n", nombre_, bloque_->largo());
  trazar(300, "%s::svc()=>release mb.\n", nombre_);
  mb_.reset();
  trazar(300, "%s::svc()=>mb=0.\n", nombre_);
  return true;
}

// Mode MCNG: the gathered records go to the client as blocks of their own.
bool LocalWriter::enviar_bloque() {
  const Reparto reparto =
      bloque_->repartir([this](const char* datos, int largo, MbPtr& bloque,
                               int* carga) { return codecs_->empaquetar(datos, largo, bloque, carga); },
                        [this](MbPtr bloque) { return escribir_bloque(std::move(bloque)); },
                        [this](const char* datos, int largo) { return escribir_crudo(datos, largo); });
  if (reparto == Reparto::fallo) return false;
  if (reparto == Reparto::error) {
    // Nothing to compress with: the records go as they are, none is lost.
    if (!escribir_crudo(bloque_->datos(), bloque_->largo())) return false;
    bloque_->vaciar();
  }
  if (metricas_ != nullptr && registros_bloque_ > 0 && recibido_bloque_ != 0)
    metricas_->anotar_latencia(kHostCliente, reloj_ns() - recibido_bloque_, registros_bloque_);
  registros_bloque_ = 0;
  trazar(10, "%s::svc()=>limpio variables.\n", nombre_);
  trazar(100, "%s::svc()=>inicializo %d.\n", nombre_, mmax_);
  espera_ = 0;
  trazar(10, "%s::svc()=>envio OK \n", nombre_);
  return true;
}

bool LocalWriter::escribir_bloque(MbPtr bloque) {
  return escribir_crudo(bloque->rd_ptr(), static_cast<int>(bloque->length()));
}

bool LocalWriter::escribir_crudo(const char* datos, int largo) {
  if (escribir(datos, static_cast<size_t>(largo), 0, 0) != Escritura::completa) {
    error_envio(true);
    return false;
  }
  return true;
}

void LocalWriter::liberar_mensaje() {
  if (!mb_) return;
  trazar(100, "%s::svc()=>release mb.\n", nombre_);
  if (mb_->length() > 0)
    trazar(100, "%s::svc()=>release length >0 mb. %d\n", nombre_, static_cast<int>(mb_->length()));
  trazar(300, "%s::svc()=>antes release.\n", nombre_);
  mb_.reset();
  trazar(300, "%s::svc()=>despues release.\n", nombre_);
  trazar(100, "%s::svc()=>set mb=0\n", nombre_);
}

void LocalWriter::terminar() {
  cola_.cerrar_envio_directo();  // the socket goes below
  // Records gathered in mode MCNG still reach a client that can take them.
  if (mcng_ && bloque_ && !bloque_->vacio() && socket_sano_) enviar_bloque();
  if (mb_) {
    trazar(100, "%s::svc()=>release mb. 2\n", nombre_);
    if (mb_->length() > 0) trazar(100, "%s::svc()=>release length >0 mb. 2\n", nombre_);
    trazar(300, "%s::svc()=>antes release.\n", nombre_);
    mb_.reset();
    trazar(300, "%s::svc()=>despues release.\n", nombre_);
    trazar(100, "%s::svc()=>set mb=0 2\n", nombre_);
  }
  if (mcng_) {
    trazar(300, "%s::svc()=>elimino BloquePtr \n", nombre_);
    bloque_.reset();
  }
  const bool valido = peer().get_handle() != ACE_INVALID_HANDLE;
  trazar(300, "%s::svc()=>close_writer \n", nombre_);
  if (valido && peer().close_writer() == -1) trazar(300, "%s::svc()=>ERROR en close_writer \n", nombre_);
  trazar(300, "%s::svc()=>close_reader \n", nombre_);
  if (valido && peer().close_reader() == -1) trazar(300, "%s::svc()=>ERROR en close_reader \n", nombre_);
  trazar(300, "%s::svc()=>LocalReader->detener \n", nombre_);
  if (lector_ != nullptr && lector_->detener() != 0)
    trazar(300, "%s::svc()=>LocalReader detener \n", nombre_);
  trazar(300, "%s::svc()=>peer close \n", nombre_);
  resetear_si_fallo();
  if (peer().close() == -1) trazar(300, "%s::svc()=>ERROR en close \n", nombre_);
  handle_ = ACE_INVALID_HANDLE;
  trazar(300, "%s::svc()=>Elimino buffer.ptr \n", nombre_);
  desempaque_.reset();
  cerrar_cola();
  trazar(10, "%s::svc()=>FIN", nombre_);
}
