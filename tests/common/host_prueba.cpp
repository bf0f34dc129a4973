// host_prueba.cpp -- the tests' market host on loopback: an accept thread, a
// reading thread per connection that cuts and answers, and the answer, key
// and packed block a host produces.
#include "common/host_prueba.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <utility>

#include <openssl/evp.h>

#include "platform/errores.h"
#include "records/unidades.h"
#include "referencias/referencias.h"
#include "support/utilidades.h"

namespace prueba {

namespace {

// Small, so that a connection the host stops reading fills after a few
// kilobytes (the system doubles the value). Set on the listener: accepted
// sockets inherit it, and the window they announce is fixed at the handshake.
const int kBufferRecepcion = 4096;
const int kColaEscucha = 16;
const int kLargoMinimoPresentacion = 31;  // up to its message type
const int kTipoMensaje = 27;              // offset of the message type
const int kLargoTipo = 4;
const size_t kTrozo = 4096;

// Every descriptor is close-on-exec: a test may start the agent as a child
// process, which must not keep the listener open after rechazar().
void cerrar(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

// One byte into a non-blocking pipe. A full pipe is already readable, which
// is all the reader of it needs, so a failed write loses nothing.
void avisar(int fd) {
  const char uno = 1;
  if (::write(fd, &uno, 1) < 0 && !plataforma::es_bloqueo(errno)) {
    std::fprintf(stderr, "HostPrueba: aviso %s\n", texto_errno_s().c_str());
  }
}

void vaciar(int fd) {
  char bytes[64];
  while (::read(fd, bytes, sizeof bytes) > 0) {
  }
}

void informar(const char* operacion) {
  const std::string texto = texto_errno_s();
  std::fprintf(stderr, "HostPrueba: %s %s\n", operacion, texto.c_str());
}

// The address in 127.0.0.0/8: the host must never be reachable from outside.
sockaddr_in direccion_loopback(const std::string& direccion, uint16_t puerto) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(puerto);
  if (::inet_pton(AF_INET, direccion.c_str(), &a.sin_addr) != 1 || (ntohl(a.sin_addr.s_addr) >> 24) != 127) {
    throw std::runtime_error("HostPrueba: " + direccion + " no es una dirección de loopback");
  }
  return a;
}

// A listening socket on `direccion`:`puerto`; its port in *local. Non-blocking,
// so that a connection reset between poll and accept cannot block the accept
// thread (accepted sockets are blocking all the same).
int abrir_escucha(const std::string& direccion, uint16_t puerto, uint16_t* local) {
  const sockaddr_in a = direccion_loopback(direccion, puerto);
  const int h = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (h < 0) throw std::runtime_error("HostPrueba: socket " + texto_errno_s());
  const int si = 1;
  const int buffer = kBufferRecepcion;
  sockaddr_in propia{};
  socklen_t largo = sizeof propia;
  if (::setsockopt(h, SOL_SOCKET, SO_REUSEADDR, &si, sizeof si) != 0 ||
      ::setsockopt(h, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer) != 0 ||
      ::bind(h, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(h, kColaEscucha) != 0 ||
      ::getsockname(h, reinterpret_cast<sockaddr*>(&propia), &largo) != 0) {
    const std::string texto = texto_errno_s();
    ::close(h);
    throw std::runtime_error("HostPrueba: no se pudo escuchar en " + direccion + ":" +
                             std::to_string(puerto) + " " + texto);
  }
  *local = ntohs(propia.sin_port);
  return h;
}

}  // namespace

// One accepted connection. Its socket is closed only once its reader has
// been joined (by soltar or the destructor), so no thread ever uses a
// descriptor number that may have been given to another socket.
struct HostPrueba::Conexion {
  explicit Conexion(int h) : handle(h) {}
  ~Conexion() {
    cerrar(&handle);
    cerrar(&fin[0]);
    cerrar(&fin[1]);
  }
  Conexion(const Conexion&) = delete;
  Conexion& operator=(const Conexion&) = delete;

  // Waits for `eventos` on the socket; false once the end signal is given.
  bool esperar_socket(short eventos) {
    pollfd fds[2] = {{handle, eventos, 0}, {fin[0], POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
      if (errno != EINTR) {
        informar("poll");
        return false;
      }
    }
    return fds[1].revents == 0;
  }

  // Sends all of `bytes` (the caller holds `envio`). Each piece is sent
  // without waiting and the wait is a poll that the end signal breaks:
  // a sender blocked on an agent that does not read never holds up soltar()
  // or the destructor.
  bool mandar(const std::string& bytes) {
    if (handle < 0) return false;
    size_t hecho = 0;
    while (hecho < bytes.size()) {
      const ssize_t n =
          ::send(handle, bytes.data() + hecho, bytes.size() - hecho, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        hecho += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n == 0 || !plataforma::es_bloqueo(errno) || !esperar_socket(POLLOUT)) {
        return false;
      }
    }
    return true;
  }

  // Written once and never drained: every poll on `fin` returns from then on.
  void dar_fin() { avisar(fin[1]); }

  int handle;             // written only before the reader starts or after it is joined; under `envio`
  int fin[2] = {-1, -1};  // the end signal: soltar() or the destructor
  std::thread lector;
  std::mutex envio;  // one sender at a time, so units never interleave on the wire

  // Guarded by the host's mtx_.
  std::string recibido;
  size_t corte = 0;  // where the bytes of `recibido` not yet cut start
  std::string presentacion;
  std::vector<std::string> unidades;
  int latidos = 0;
  bool danada = false;
  bool atascada = false;
  bool cerrada = false;  // end of stream or an error from the agent
  bool soltada = false;
};

HostPrueba::HostPrueba(const std::string& direccion, uint16_t puerto) : direccion_(direccion) {
  escucha_ = abrir_escucha(direccion_, puerto, &puerto_);
  if (::pipe2(aviso_, O_CLOEXEC | O_NONBLOCK) != 0) {
    const std::string texto = texto_errno_s();
    cerrar(&escucha_);
    throw std::runtime_error("HostPrueba: pipe " + texto);
  }
  try {
    aceptador_ = std::thread(&HostPrueba::aceptar, this);
  } catch (const std::system_error&) {
    cerrar(&escucha_);
    cerrar(&aviso_[0]);
    cerrar(&aviso_[1]);
    throw;
  }
}

HostPrueba::~HostPrueba() {
  {
    std::lock_guard<std::mutex> l(mtx_);
    fin_ = true;
    cambio_.notify_all();  // readers held by atascar() wait on the condition
  }
  avisar(aviso_[1]);
  aceptador_.join();
  // The accept thread is gone: nothing adds connections any more.
  for (auto& c : conexiones_) c->dar_fin();
  for (auto& c : conexiones_) {
    if (c->lector.joinable()) c->lector.join();
  }
  conexiones_.clear();  // closes every socket: the agent sees the end of the stream
  cerrar(&escucha_);
  cerrar(&aviso_[0]);
  cerrar(&aviso_[1]);
}

uint16_t HostPrueba::puerto() const { return puerto_; }

void HostPrueba::set_respuesta(const Respuesta& respuesta) {
  HostPrueba::respuesta(respuesta);  // throws here, not later on a reading thread
  std::lock_guard<std::mutex> l(mtx_);
  respuesta_ = respuesta;
}

void HostPrueba::set_eco(bool eco) {
  std::lock_guard<std::mutex> l(mtx_);
  eco_ = eco;
}

void HostPrueba::rechazar() {
  std::unique_lock<std::mutex> l(mtx_);
  if (escucha_ < 0) return;
  rechazo_ = true;
  l.unlock();
  avisar(aviso_[1]);
  l.lock();
  // The accept thread may be in poll on the listener: it closes it itself.
  cambio_.wait(l, [this] { return !rechazo_; });
}

void HostPrueba::escuchar() {
  {
    std::lock_guard<std::mutex> l(mtx_);
    if (escucha_ >= 0) return;
  }
  uint16_t mismo = 0;
  const int h = abrir_escucha(direccion_, puerto_, &mismo);
  std::lock_guard<std::mutex> l(mtx_);
  escucha_ = h;
  cambio_.notify_all();
}

void HostPrueba::soltar(int i) {
  Conexion* c = conexion(i);
  {
    std::lock_guard<std::mutex> l(mtx_);
    if (c->soltada) return;
    c->soltada = true;
    cambio_.notify_all();
  }
  c->dar_fin();
  if (c->lector.joinable()) c->lector.join();
  std::lock_guard<std::mutex> envio(c->envio);
  // A zero linger makes the close a reset, as when a host drops a line.
  const linger cero{1, 0};
  if (::setsockopt(c->handle, SOL_SOCKET, SO_LINGER, &cero, sizeof cero) != 0) informar("SO_LINGER");
  cerrar(&c->handle);
}

void HostPrueba::atascar(int i, bool atascada) {
  Conexion* c = conexion(i);
  std::lock_guard<std::mutex> l(mtx_);
  c->atascada = atascada;
  cambio_.notify_all();
}

int HostPrueba::conexiones() const {
  std::lock_guard<std::mutex> l(mtx_);
  return static_cast<int>(conexiones_.size());
}

int HostPrueba::descriptores() const {
  std::vector<Conexion*> todas;
  int n = 0;
  {
    std::lock_guard<std::mutex> l(mtx_);
    n = (escucha_ >= 0 ? 1 : 0) + (aviso_[0] >= 0 ? 1 : 0) + (aviso_[1] >= 0 ? 1 : 0);
    for (const auto& c : conexiones_) todas.push_back(c.get());
  }
  // A connection's lock after the host's, never both: the reading thread
  // takes them the other way round.
  for (Conexion* c : todas) {
    std::lock_guard<std::mutex> envio(c->envio);  // soltar closes the socket under it
    n += (c->handle >= 0 ? 1 : 0) + (c->fin[0] >= 0 ? 1 : 0) + (c->fin[1] >= 0 ? 1 : 0);
  }
  return n;
}

template <class Condicion>
bool HostPrueba::esperar(int segundos, Condicion condicion) {
  std::unique_lock<std::mutex> l(mtx_);
  return cambio_.wait_until(l, std::chrono::steady_clock::now() + std::chrono::seconds(segundos), condicion);
}

bool HostPrueba::esperar_conexiones(int n, int segundos) {
  return esperar(segundos, [&] { return static_cast<int>(conexiones_.size()) >= n; });
}

bool HostPrueba::esperar_presentacion(int i, int segundos) {
  return esperar(segundos, [&] {
    const Conexion* c = buscar(i);
    return c != nullptr && !c->presentacion.empty();
  });
}

bool HostPrueba::esperar_unidades(int i, size_t n, int segundos) {
  return esperar(segundos, [&] {
    const Conexion* c = buscar(i);
    return c != nullptr && c->unidades.size() >= n;
  });
}

bool HostPrueba::esperar_latidos(int i, int n, int segundos) {
  return esperar(segundos, [&] {
    const Conexion* c = buscar(i);
    return c != nullptr && c->latidos >= n;
  });
}

bool HostPrueba::esperar_cierre(int i, int segundos) {
  return esperar(segundos, [&] {
    const Conexion* c = buscar(i);
    return c != nullptr && c->cerrada;
  });
}

bool HostPrueba::esperar_recibido(int i, size_t n, int segundos) {
  return esperar(segundos, [&] {
    const Conexion* c = buscar(i);
    return c != nullptr && c->recibido.size() >= n;
  });
}

std::string HostPrueba::presentacion(int i) const {
  std::lock_guard<std::mutex> l(mtx_);
  const Conexion* c = buscar(i);
  return c != nullptr ? c->presentacion : std::string();
}

std::vector<std::string> HostPrueba::unidades(int i) const {
  std::lock_guard<std::mutex> l(mtx_);
  const Conexion* c = buscar(i);
  return c != nullptr ? c->unidades : std::vector<std::string>();
}

int HostPrueba::latidos(int i) const {
  std::lock_guard<std::mutex> l(mtx_);
  const Conexion* c = buscar(i);
  return c != nullptr ? c->latidos : 0;
}

std::string HostPrueba::recibido(int i) const {
  std::lock_guard<std::mutex> l(mtx_);
  const Conexion* c = buscar(i);
  return c != nullptr ? c->recibido : std::string();
}

bool HostPrueba::danada(int i) const {
  std::lock_guard<std::mutex> l(mtx_);
  const Conexion* c = buscar(i);
  return c != nullptr && c->danada;
}

bool HostPrueba::enviar(int i, const std::string& bytes) {
  Conexion* c = nullptr;
  {
    std::lock_guard<std::mutex> l(mtx_);
    c = buscar(i);
  }
  if (c == nullptr) return false;
  std::lock_guard<std::mutex> envio(c->envio);
  return c->mandar(bytes);
}

bool HostPrueba::enviar_latido(int i) {
  return enviar(i, std::string(reinterpret_cast<const char*>(latido), kLargoLatido));
}

bool HostPrueba::es_presentacion(const std::string& unidad) {
  static const std::string kTipo = ebcdic("0007");
  return static_cast<int>(unidad.size()) >= kLargoMinimoPresentacion &&
         !es_tipo_bloque(unidad[kLargoCampo]) && unidad.compare(kTipoMensaje, kLargoTipo, kTipo) == 0;
}

std::string HostPrueba::respuesta(const Respuesta& respuesta) {
  const std::string fecha = respuesta.fecha.empty() ? hoy() : respuesta.fecha;
  if (fecha.size() != 6 || respuesta.sesion.size() != 10) {
    throw std::invalid_argument("HostPrueba::respuesta: fecha de 6 caracteres y sesión de 10");
  }
  const std::string cuerpo =
      "000000" + fecha + "00000000000" + "0007" + respuesta.sesion + respuesta.cifrado + ".";
  char largo[8];
  // The length field counts every byte but the end mark.
  std::snprintf(largo, sizeof largo, "%04d", static_cast<int>(kLargoCampo + cuerpo.size() - 1));
  return ebcdic(largo + cuerpo);
}

std::string HostPrueba::clave_sesion(const std::string& fecha, const std::string& prefijo) {
  std::string entrada = prefijo + fecha;
  entrada.push_back('\0');
  unsigned char resumen[EVP_MAX_MD_SIZE];
  unsigned int largo = 0;
  if (EVP_Digest(entrada.data(), entrada.size(), resumen, &largo, EVP_md5(), nullptr) != 1 || largo != 16) {
    throw std::runtime_error("HostPrueba::clave_sesion: MD5");
  }
  const std::string mitad(reinterpret_cast<const char*>(resumen), largo);
  return mitad + mitad;
}

std::string HostPrueba::bloque3(const std::string& registros, const std::string& clave) {
  std::string carga = deflar_sistema(registros);
  if (carga.empty()) throw std::runtime_error("HostPrueba::bloque3: deflate");
  if (!clave.empty()) {
    std::string cifrada;
    if (!aes_sistema(true, clave, carga, &cifrada)) throw std::runtime_error("HostPrueba::bloque3: AES");
    carga.swap(cifrada);
  }
  const size_t largo = carga.size() + kCabeceraBloque;
  if (largo > static_cast<size_t>(kMaxBloque)) {
    throw std::runtime_error("HostPrueba::bloque3: un bloque de " + std::to_string(largo) + " bytes");
  }
  char cifras[8];
  std::snprintf(cifras, sizeof cifras, "%04zu", largo);
  return ebcdic(cifras) + std::string(1, kBloqueEmpaquetado) + carga;
}

std::string HostPrueba::hoy() {
  const std::time_t ahora = std::time(nullptr);
  std::tm local{};
  char fecha[8];
  if (::localtime_r(&ahora, &local) == nullptr || std::strftime(fecha, sizeof fecha, "%y%m%d", &local) != 6) {
    throw std::runtime_error("HostPrueba::hoy");
  }
  return fecha;
}

uint16_t HostPrueba::puerto_libre() {
  const sockaddr_in a = direccion_loopback("127.0.0.1", 0);
  const int h = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (h < 0) throw std::runtime_error("HostPrueba::puerto_libre: socket " + texto_errno_s());
  sockaddr_in propia{};
  socklen_t largo = sizeof propia;
  const bool ok = ::bind(h, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 &&
                  ::getsockname(h, reinterpret_cast<sockaddr*>(&propia), &largo) == 0;
  const std::string texto = ok ? std::string() : texto_errno_s();
  ::close(h);
  if (!ok) throw std::runtime_error("HostPrueba::puerto_libre: " + texto);
  return ntohs(propia.sin_port);
}

void HostPrueba::aceptar() {
  for (;;) {
    const int escucha = esperar_escucha();
    if (escucha < 0) return;
    pollfd fds[2] = {{escucha, POLLIN, 0}, {aviso_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno != EINTR) informar("poll");
      continue;
    }
    if (fds[1].revents != 0) vaciar(aviso_[0]);
    if (fds[0].revents != 0) tomar_conexion(escucha);
  }
}

// The listener to poll, once there is one; -1 at the end. Closes the
// listener when rechazar() asks, here, because only this thread polls it.
int HostPrueba::esperar_escucha() {
  std::unique_lock<std::mutex> l(mtx_);
  for (;;) {
    if (fin_) return -1;
    if (rechazo_) {
      int h = escucha_;
      escucha_ = -1;
      l.unlock();
      cerrar(&h);
      l.lock();
      rechazo_ = false;
      cambio_.notify_all();
      continue;
    }
    if (escucha_ >= 0) return escucha_;
    cambio_.wait(l);
  }
}

void HostPrueba::tomar_conexion(int escucha) {
  const int h = ::accept4(escucha, nullptr, nullptr, SOCK_CLOEXEC);
  if (h < 0) {
    // A connection gone before its accept is no fault of the host.
    if (!plataforma::es_bloqueo(errno) && errno != EINTR && errno != ECONNABORTED) informar("accept");
    return;
  }
  auto c = std::make_unique<Conexion>(h);
  if (::pipe2(c->fin, O_CLOEXEC | O_NONBLOCK) != 0) {
    informar("pipe");
    return;
  }
  // Listed before its reader can take a turn (which needs the lock), so a
  // test that has seen the answer to its presentation finds the connection.
  std::lock_guard<std::mutex> l(mtx_);
  try {
    c->lector = std::thread(&HostPrueba::leer, this, c.get());
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "HostPrueba: thread %s\n", e.what());
    return;
  }
  conexiones_.push_back(std::move(c));
  cambio_.notify_all();
}

void HostPrueba::leer(Conexion* c) {
  char trozo[kTrozo];
  // Poll first: the reader is then never blocked in recv, and the end signal
  // reaches it wherever it waits.
  while (c->esperar_socket(POLLIN) && esperar_turno(c)) {
    const ssize_t n = ::recv(c->handle, trozo, sizeof trozo, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::lock_guard<std::mutex> l(mtx_);
      c->cerrada = true;
      cambio_.notify_all();
      return;
    }
    recibir(c, trozo, static_cast<size_t>(n));
  }
}

// False once the connection is dropped or the host ends; while it is
// stalled, the reader waits here and the agent's bytes stay in the socket.
bool HostPrueba::esperar_turno(Conexion* c) {
  std::unique_lock<std::mutex> l(mtx_);
  cambio_.wait(l, [&] { return fin_ || c->soltada || !c->atascada; });
  return !fin_ && !c->soltada;
}

void HostPrueba::recibir(Conexion* c, const char* datos, size_t n) {
  // The send lock is taken before the new units become visible and kept
  // until their replies are out, so that whatever a test sends on seeing a
  // unit (after the presentation, say) follows the replies to it.
  std::lock_guard<std::mutex> envio(c->envio);
  std::vector<std::string> respuestas;
  {
    std::lock_guard<std::mutex> l(mtx_);
    c->recibido.append(datos, n);
    if (!c->danada) respuestas = cortar(c);
    cambio_.notify_all();
  }
  for (const std::string& r : respuestas) {
    if (!c->mandar(r)) break;
  }
}

// Cuts the whole units after c->corte (mtx_ held); returns the replies due.
std::vector<std::string> HostPrueba::cortar(Conexion* c) {
  std::vector<std::string> respuestas;
  const std::string& r = c->recibido;
  while (r.size() - c->corte >= static_cast<size_t>(kCabeceraBloque)) {
    const char* p = r.data() + c->corte;
    const int resto = static_cast<int>(r.size() - c->corte);
    // First: by the record rule a heartbeat would read as 2 bytes.
    if (es_latido(p, resto)) {
      ++c->latidos;
      c->corte += kLargoLatido;
      continue;
    }
    const int largo = largo_unidad(p);
    if (largo == kUnidadDanada) {
      // Nothing from here on can be cut with confidence.
      c->danada = true;
      break;
    }
    if (largo > resto) break;
    c->corte += static_cast<size_t>(largo);
    tomar_unidad(c, std::string(p, static_cast<size_t>(largo)), &respuestas);
  }
  return respuestas;
}

void HostPrueba::tomar_unidad(Conexion* c, std::string unidad, std::vector<std::string>* respuestas) {
  if (c->presentacion.empty() && es_presentacion(unidad)) {
    c->presentacion = std::move(unidad);
    if (respuesta_.responder) respuestas->push_back(respuesta(respuesta_));
    return;
  }
  // A record whose length field reads 0 or so is shorter than a head.
  const bool bloque = unidad.size() > static_cast<size_t>(kLargoCampo) && es_tipo_bloque(unidad[kLargoCampo]);
  if (eco_ && !c->presentacion.empty() && !bloque) respuestas->push_back(unidad);
  c->unidades.push_back(std::move(unidad));
}

HostPrueba::Conexion* HostPrueba::conexion(int i) const {
  std::lock_guard<std::mutex> l(mtx_);
  Conexion* c = buscar(i);
  if (c == nullptr) throw std::out_of_range("HostPrueba: no hay conexión " + std::to_string(i));
  return c;
}

// Connection i or null (mtx_ held).
HostPrueba::Conexion* HostPrueba::buscar(int i) const {
  return i >= 0 && i < static_cast<int>(conexiones_.size()) ? conexiones_[static_cast<size_t>(i)].get()
                                                            : nullptr;
}

}  // namespace prueba
