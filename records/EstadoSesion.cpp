// EstadoSesion.cpp -- the answer, cipher flag and key of one client session.
#include "records/EstadoSesion.h"

#include <chrono>
#include <cstring>

#include <cryptopp/misc.h>

#include "platform/errores.h"
#include "records/Metricas.h"

// Holds the state that one session's tasks share, and reports the session to its connection's
// counters. Flags and counts are atomics, while the texts and the retirement mark are guarded by
// mtx_. The key is published through an atomic flag, and the answer through a condition variable
// that waiters sleep on. set_metricas enters the session in the connection's view by raw pointer,
// so retirar must take it out before the object goes; the destructor therefore calls it first.
EstadoSesion::~EstadoSesion() {
  retirar();
  // A plain memset on an object about to die may be optimised away; SecureWipeArray is made to
  // survive that.
  CryptoPP::SecureWipeArray(clave_, sizeof clave_);
}

// A batch with no records changes nothing, not even the activity time. An `instante` of 0 counts
// the batch but keeps the earlier activity time.
void EstadoSesion::contar_cliente(uint64_t registros, uint64_t bytes, uint64_t instante) {
  if (registros == 0) return;
  registros_cliente_.fetch_add(registros, std::memory_order_relaxed);
  bytes_cliente_.fetch_add(bytes, std::memory_order_relaxed);
  if (instante != 0) actividad_cliente_.store(instante, std::memory_order_relaxed);
  if (metricas_ != nullptr) metricas_->contar(kClienteHost, registros, bytes);
}

// Mirrors contar_cliente with separate counters, so the two directions do not write to the same
// atomics; ultima_actividad takes the later of the two times.
void EstadoSesion::contar_host(uint64_t registros, uint64_t bytes, uint64_t instante) {
  if (registros == 0) return;
  registros_host_.fetch_add(registros, std::memory_order_relaxed);
  bytes_host_.fetch_add(bytes, std::memory_order_relaxed);
  if (instante != 0) actividad_host_.store(instante, std::memory_order_relaxed);
  if (metricas_ != nullptr) metricas_->contar(kHostCliente, registros, bytes);
}

void EstadoSesion::set_metricas(MetricasConexion* metricas) {
  // Both clocks are read before alta_sesion makes the session visible, since a snapshot may read
  // desde_ from that moment on. They are set even without counters.
  desde_ = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  inicio_ns_ = reloj_ns();
  metricas_ = metricas;
  if (metricas_ == nullptr) return;
  metricas_->sesion_iniciada();
  metricas_->alta_sesion(this);
}

void EstadoSesion::retirar() {
  {
    // The lock covers only the flag and is released before baja_sesion. MetricasConexion::foto
    // holds the connection's lock while it takes this one, so holding both here in the opposite
    // order could deadlock.
    std::lock_guard<std::mutex> lock(mtx_);
    if (retirada_) return;
    retirada_ = true;
  }
  if (metricas_ == nullptr) return;
  metricas_->baja_sesion(this);
  metricas_->sesion_terminada(causa_fin());
}

void EstadoSesion::set_clave(const unsigned char clave[kClave]) {
  // One writer wins; the key is complete before readers may look at it.
  bool libre = false;
  // A later caller leaves at once, possibly before the winner has finished copying, so returning
  // from here does not yet mean that hay_clave() is true.
  if (!escribiendo_.compare_exchange_strong(libre, true)) return;
  std::memcpy(clave_, clave, kClave);
  clave_[kClave] = 0;
  // The release pairs with the acquire in clave(): a reader that sees true also sees all the bytes
  // copied above.
  clave_lista_.store(true, std::memory_order_release);
}

bool EstadoSesion::clave(unsigned char destino[kClave + 1]) const {
  if (!clave_lista_.load(std::memory_order_acquire)) {
    std::memset(destino, 0, kClave + 1);
    return false;
  }
  std::memcpy(destino, clave_, kClave + 1);
  return true;
}

void EstadoSesion::set_respuesta() {
  // Only the first answer records a start latency; on a repeated call respuesta_ is already true.
  if (metricas_ != nullptr && !respuesta_.load(std::memory_order_acquire))
    metricas_->anotar_inicio_sesion(reloj_ns() - inicio_ns_);
  {
    std::lock_guard<std::mutex> lock(mtx_);
    respuesta_.store(true, std::memory_order_release);
  }
  cambio_.notify_all();
}

EstadoSesion::Espera EstadoSesion::esperar_respuesta(const ACE_Time_Value& espera,
                                                     const std::function<bool()>& parar) {
  // 2 s and 500000 us give 2500000 us. The cast keeps the multiplication in 64 bits, and a
  // negative wait becomes 0, so it expires at once.
  const std::chrono::microseconds plazo(espera < ACE_Time_Value::zero
                                            ? 0
                                            : static_cast<long long>(espera.sec()) * 1000000LL + espera.usec());
  std::unique_lock<std::mutex> lock(mtx_);
  // The predicate is checked again after each wake-up, so a spurious one does not end the wait.
  cambio_.wait_for(lock, plazo, [&] { return respuesta_.load(std::memory_order_acquire) || parar(); });
  // The answer is tested first: if it and a stop request are both there, the result is respondida.
  if (respuesta_.load(std::memory_order_acquire)) return Espera::respondida;
  return parar() ? Espera::parada : Espera::vencida;
}

void EstadoSesion::despertar() {
  // Taking the lock orders the caller's flag before a waiter's next look: a
  // waiter that looked before the flag was set is asleep by now, and is
  // woken below.
  { std::lock_guard<std::mutex> lock(mtx_); }
  cambio_.notify_all();
}

// With no default label, a compiler that checks enum switches can point out a cause left without
// text. ninguna and values outside the enum end in "desconocida".
const char* texto_causa(CausaFin causa) {
  switch (causa) {
    case CausaFin::cliente_cerro:
      return "cliente cerro";
    case CausaFin::cliente_no_lee:
      return "cliente no lee";
    case CausaFin::host_cerro:
      return "host cerro";
    case CausaFin::host_no_responde:
      return "host no responde";
    case CausaFin::cola_llena:
      return "cola llena";
    case CausaFin::detencion:
      return "detencion";
    case CausaFin::fin_de_horario:
      return "fin de horario";
    case CausaFin::entrada_danada:
      return "entrada danada";
    case CausaFin::registro_grande:
      return "registro demasiado largo";
    case CausaFin::host_danado:
      return "entrada del host danada";
    case CausaFin::error_interno:
      return "error interno";
    case CausaFin::ninguna:
      break;
  }
  return "desconocida";
}

void EstadoSesion::anotar_fin(CausaFin causa, bool parada, bool fuera_de_horario) {
  // The closed window outranks the stop request, and both replace the cause passed in.
  if (fuera_de_horario) {
    causa = CausaFin::fin_de_horario;
  } else if (parada) {
    causa = CausaFin::detencion;
  }
  CausaFin ninguna = CausaFin::ninguna;
  // Succeeds only while nothing is recorded: after cola_llena, a later cliente_cerro changes
  // nothing.
  causa_.compare_exchange_strong(ninguna, causa, std::memory_order_acq_rel);
}

void EstadoSesion::set_cliente(const std::string& cliente) {
  std::lock_guard<std::mutex> lock(mtx_);
  cliente_ = cliente;
}

// Returns a copy made under the lock, so the caller's text is unaffected by a later set_cliente.
std::string EstadoSesion::cliente() const {
  std::lock_guard<std::mutex> lock(mtx_);
  return cliente_;
}

// The length is explicit, so `numero` needs no terminating zero.
void EstadoSesion::set_numero(const char* numero, size_t largo) {
  std::lock_guard<std::mutex> lock(mtx_);
  numero_.assign(numero, largo);
}

std::string EstadoSesion::numero() const {
  std::lock_guard<std::mutex> lock(mtx_);
  return numero_;
}

void EstadoSesion::set_codigo(const std::string& codigo) {
  std::lock_guard<std::mutex> lock(mtx_);
  codigo_ = codigo;
}

std::string EstadoSesion::codigo() const {
  std::lock_guard<std::mutex> lock(mtx_);
  return codigo_;
}

CausaFin causa_de_falla(int error, CausaFin cerro, CausaFin sin_respuesta) {
  // The || binds tighter than the ?:, so either test alone selects sin_respuesta.
  return plataforma::es_limite_tiempo(error) || plataforma::es_tiempo_agotado(error) ? sin_respuesta : cerro;
}
