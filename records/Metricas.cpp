// Metricas.cpp -- the live view's counters and registry.
#include "records/Metricas.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "records/cola.h"

// Keeps the agent's live counters and turns them into snapshots for whoever asks. Tasks add to a
// connection's atomics without locking, while its standing sessions and queues are sets of raw
// pointers under a mutex. Metricas owns the connections and hands out plain pointers to them, so
// it sets replaced ones aside instead of freeing them. Its fotos gathers the connections first and
// then has each one build its own copy. Locks are taken from connection to session, and that order
// must be kept.
uint64_t reloj_ns() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

namespace {

double ahora_unix() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A monotonic instant (reloj_ns) as Unix time.
double unix_de(uint64_t instante) {
  const double atras = static_cast<double>(reloj_ns() - std::min(instante, reloj_ns())) / 1e9;
  // Works by age, since the two clocks have unrelated origins: an instant 3 s old, seen at Unix
  // time 1000, gives 997.
  return ahora_unix() - atras;
}

}  // namespace

// Must stay in ascending order, because anotar searches it by bisection.
const std::array<uint64_t, Histograma::kCubetas> Histograma::kLimites = {
    5000,       10000,      25000,       50000,       100000,      250000,
    500000,     1000000,    2500000,     5000000,     10000000,    25000000,
    50000000,   100000000,  250000000,   500000000,   1000000000,
};

void Histograma::anotar(uint64_t ns, uint64_t cuantos) {
  if (cuantos == 0) return;
  // Finds the first limit not below `ns`, so a limit belongs to its own bucket: 10000 falls in
  // bucket 1 and 10001 in bucket 2. Above 1 s the search returns end(), index 17, which is the
  // extra unbounded bucket.
  const auto it = std::lower_bound(kLimites.begin(), kLimites.end(), ns);
  cubetas_[static_cast<size_t>(it - kLimites.begin())].fetch_add(cuantos, std::memory_order_relaxed);
  // The sum is weighted: 3 events of 40000 ns add 120000.
  suma_ns_.fetch_add(ns * cuantos, std::memory_order_relaxed);
}

Histograma::Foto Histograma::foto() const {
  Foto foto;
  for (size_t i = 0; i < cubetas_.size(); ++i) {
    foto.cubetas[i] = cubetas_[i].load(std::memory_order_relaxed);
    // The count is built from the copied values, so it matches the buckets in this snapshot even
    // while other threads keep adding. The sum is read separately and may differ by a few events.
    foto.cuenta += foto.cubetas[i];
  }
  foto.suma_segundos = static_cast<double>(suma_ns_.load(std::memory_order_relaxed)) / 1e9;
  return foto;
}

void MetricasConexion::sesion_terminada(CausaFin causa) {
  // A session retired without a cause counts as an internal error; ninguna is 0 and would give
  // index -1 below.
  if (causa == CausaFin::ninguna) causa = CausaFin::error_interno;
  // cliente_cerro, value 1, lands in slot 0, and error_interno, value 11, in the last slot, 10.
  fines_[static_cast<size_t>(causa) - 1].fetch_add(1, std::memory_order_relaxed);
}

void MetricasConexion::intento_host(int clave, bool logrado) {
  // The key becomes an array index, so values outside 1..3 are dropped.
  if (clave < 1 || clave > 3) return;
  intentos_[clave - 1].fetch_add(1, std::memory_order_relaxed);
  // Failures are also counted as attempts, so the successes are intentos minus fallos.
  if (!logrado) fallos_[clave - 1].fetch_add(1, std::memory_order_relaxed);
}

void MetricasConexion::set_direccion(int clave, const std::string& direccion) {
  // Key and address change under one lock, so that a snapshot cannot pair one key with another's
  // address. Key 0 clears the address, whatever text was passed.
  std::lock_guard<std::mutex> lock(mtx_);
  clave_en_uso_ = clave;
  direccion_ = clave == 0 ? std::string() : direccion;
}

void MetricasConexion::alta_sesion(const EstadoSesion* sesion) {
  std::lock_guard<std::mutex> lock(mtx_);
  sesiones_.insert(sesion);
}

// Waits for a snapshot in progress to release the lock. Once it returns, foto can no longer reach
// the session, which may then be destroyed.
void MetricasConexion::baja_sesion(const EstadoSesion* sesion) {
  std::lock_guard<std::mutex> lock(mtx_);
  sesiones_.erase(sesion);
}

void MetricasConexion::alta_cola(const ColaSesion* cola, Sentido sentido) {
  std::lock_guard<std::mutex> lock(mtx_);
  colas_.insert({cola, sentido});
}

void MetricasConexion::baja_cola(const ColaSesion* cola) {
  std::lock_guard<std::mutex> lock(mtx_);
  // The caller does not give the direction, so both possible entries are tried; erasing an absent
  // one does nothing.
  for (int s = 0; s < kSentidos; ++s) colas_.erase({cola, s});
}

// The atomics are read one by one while tasks go on counting, so the totals are close to each
// other but not from a single instant.
MetricasConexion::Foto MetricasConexion::foto() const {
  Foto foto;
  foto.conexion = conexion_;
  foto.puerto = puerto_;
  foto.clase = clase_;
  foto.rol = rol_;
  foto.escucha_abierta = escucha_abierta_.load(std::memory_order_relaxed);
  foto.host_alcanzable = host_alcanzable_.load(std::memory_order_relaxed);
  foto.sesiones_iniciadas = sesiones_iniciadas_.load(std::memory_order_relaxed);
  for (size_t i = 0; i < fines_.size(); ++i) foto.fines[i] = fines_[i].load(std::memory_order_relaxed);
  for (int s = 0; s < kSentidos; ++s) {
    foto.registros[s] = cuentas_[s].registros.load(std::memory_order_relaxed);
    foto.bytes[s] = cuentas_[s].bytes.load(std::memory_order_relaxed);
    foto.bloques[s] = cuentas_[s].bloques.load(std::memory_order_relaxed);
    foto.latidos[s] = cuentas_[s].latidos.load(std::memory_order_relaxed);
    foto.latencia[s] = latencia_[s].foto();
  }
  for (int k = 0; k < 3; ++k) {
    foto.intentos[k] = intentos_[k].load(std::memory_order_relaxed);
    foto.fallos[k] = fallos_[k].load(std::memory_order_relaxed);
  }
  foto.cambios_de_host = cambios_de_host_.load(std::memory_order_relaxed);
  foto.inicio_sesion = inicio_sesion_.foto();
  // Held to the end: baja_sesion and baja_cola need this lock, so no registered session or queue
  // can leave while its pointer is being used below.
  std::lock_guard<std::mutex> lock(mtx_);
  foto.clave_en_uso = clave_en_uso_;
  foto.direccion = direccion_;
  foto.sesiones_en_pie = sesiones_.size();
  for (const auto& cola : colas_) {
    auto* c = const_cast<ColaSesion*>(cola.first);  // ACE's readers are not const; they only lock and read
    // Every session may have its own queue in a direction, so the depths are added up.
    foto.cola_mensajes[cola.second] += c->message_count();
    foto.cola_bytes[cola.second] += c->message_bytes();
  }
  for (const EstadoSesion* sesion : sesiones_) {
    FotoSesion s;
    s.cliente = sesion->cliente();
    s.codigo = sesion->codigo();
    s.numero = sesion->numero();
    // respuesta() is asked first: seeing it true guarantees that the encriptar flag written before
    // it is visible too.
    s.cifrada = sesion->respuesta() && sesion->encriptar();
    s.desde = sesion->desde();
    const uint64_t actividad = sesion->ultima_actividad();
    // Zero means that no receive has been noted yet, so the connect time stands in for it.
    s.ultima_actividad = actividad == 0 ? s.desde : unix_de(actividad);
    s.registros[kClienteHost] = sesion->registros_cliente();
    s.bytes[kClienteHost] = sesion->bytes_cliente();
    s.registros[kHostCliente] = sesion->registros_host();
    s.bytes[kHostCliente] = sesion->bytes_host();
    foto.sesiones.push_back(std::move(s));
  }
  // The set is ordered by pointer value, which means nothing to a viewer; this puts the oldest
  // session first.
  std::sort(foto.sesiones.begin(), foto.sesiones.end(),
            [](const FotoSesion& a, const FotoSesion& b) { return a.desde < b.desde; });
  return foto;
}

// motivo_no_listo returns these texts as its reason, so changing one changes that answer as well.
const char* texto_estado(EstadoAgente estado) {
  switch (estado) {
    case EstadoAgente::iniciando:
      return "starting";
    case EstadoAgente::esperando_ventana:
      return "waiting for the trading window";
    case EstadoAgente::conectando:
      return "connecting";
    case EstadoAgente::en_servicio:
      return "serving";
    case EstadoAgente::deteniendo:
      return "stopping";
  }
  return "unknown";
}

// The language initialises a local static once even when threads race here, so all callers get the
// same registry.
Metricas& Metricas::global() {
  static Metricas* metricas = new Metricas;  // never destroyed: tasks may count until the very end
  return *metricas;
}

Metricas::Metricas() : inicio_proceso_(ahora_unix()) {}

MetricasConexion* Metricas::registrar(int conexion, int puerto, const std::string& clase, const std::string& rol) {
  std::lock_guard<std::mutex> lock(mtx_);
  // All four labels must match for the existing object to be reused; a different port alone is
  // enough to make a new one.
  for (auto& c : conexiones_) {
    if (c->conexion() == conexion && c->puerto() == puerto && c->clase() == clase && c->rol() == rol)
      return c.get();
  }
  // A connection made again with other labels (another run in the same
  // process) gets counters of its own; the old ones stay, unseen.
  for (auto it = conexiones_.begin(); it != conexiones_.end(); ++it) {
    if ((*it)->conexion() == conexion) {
      // Moving the unique_ptr leaves the object at its address, so pointers that tasks already
      // hold stay valid. erase invalidates `it`, hence the break; one match is enough, as a number
      // appears at most once in conexiones_.
      retirados_.push_back(std::move(*it));
      conexiones_.erase(it);
      break;
    }
  }
  conexiones_.push_back(std::make_unique<MetricasConexion>(conexion, puerto, clase, rol));
  std::sort(conexiones_.begin(), conexiones_.end(),
            [](const auto& a, const auto& b) { return a->conexion() < b->conexion(); });
  // Sorting may have moved the new entry away from the end (2 added to 1 and 3 goes in the
  // middle), so it is looked up again by number.
  for (auto& c : conexiones_)
    if (c->conexion() == conexion) return c.get();
  return nullptr;
}

// Searches only the current connections: counters moved to retirados_ are not found.
MetricasConexion* Metricas::buscar(int conexion) const {
  std::lock_guard<std::mutex> lock(mtx_);
  for (auto& c : conexiones_)
    if (c->conexion() == conexion) return c.get();
  return nullptr;
}

void Metricas::set_version(const std::string& version) {
  std::lock_guard<std::mutex> lock(mtx_);
  version_ = version;
}

std::string Metricas::version() const {
  std::lock_guard<std::mutex> lock(mtx_);
  return version_;
}

std::string Metricas::motivo_no_listo() const {
  // Reasons are tested from the widest to the narrowest, and the first that applies is returned:
  // window, agent state, then connections.
  if (!ventana_abierta()) {
    // Seconds since midnight are split into a clock time: 45015 gives 12:30:15, and 86400 wraps to
    // 00:00:00.
    const long t = apertura();
    char texto[64];
    std::snprintf(texto, sizeof texto, "outside the trading window until %02ld:%02ld:%02ld", t / 3600 % 24,
                  t / 60 % 60, t % 60);
    return texto;
  }
  const EstadoAgente e = estado();
  if (e == EstadoAgente::deteniendo) return "stopping";
  if (e != EstadoAgente::en_servicio) return texto_estado(e);
  std::lock_guard<std::mutex> lock(mtx_);
  // Without this test an empty list would pass the loop below and count as ready.
  if (conexiones_.empty()) return "no connection started";
  for (const auto& c : conexiones_) {
    if (!c->host_alcanzable()) return "connection " + std::to_string(c->conexion()) + ": host unreachable";
  }
  return std::string();
}

std::vector<MetricasConexion::Foto> Metricas::fotos() const {
  std::vector<MetricasConexion*> conexiones;
  {
    // The registry's lock covers only the copying of the pointers. They stay valid afterwards
    // because connections are never freed, and registrar and buscar need not wait while the
    // snapshots are built.
    std::lock_guard<std::mutex> lock(mtx_);
    for (auto& c : conexiones_) conexiones.push_back(c.get());
  }
  std::vector<MetricasConexion::Foto> fotos;
  for (MetricasConexion* c : conexiones) fotos.push_back(c->foto());
  return fotos;
}
