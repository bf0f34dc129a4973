// cliente_numerado.cpp -- a local client that sends numbered records and
// reads the agent's side on a thread of its own.
#include "common/cliente_numerado.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "local/bloques_prueba.h"
#include "records/unidades.h"

namespace prueba {

namespace {

// Drives one loopback TCP connection from a test: the caller's thread sends fixed-size numbered
// records, while a thread started by the constructor polls the socket, appends what arrives to a
// buffer and cuts it into units. The numbers found and the other units go into lists guarded by
// one mutex, and a condition variable wakes the waiting calls and the send window. The descriptor
// itself has no lock, so the reader is joined before it is closed. A byte in a pipe ends the
// reader without touching the connection.
const size_t kTrozo = 65536;
const int kTanda = 64;               // records per send
const int kEsperaLleno = 1000;       // ms a full socket must stay full for llenar
// EBCDIC digits run from 0xF0 to 0xF9, so subtracting this gives the value: 0xF7 is 7.
const unsigned char kCeroEbcdic = 0xF0;
const int kOffsetNumero = 8;  // after the length field and the agent code
const int kCifras = 8;

}  // namespace

// The number must lie between 0 and 99999999: a wider one would shift the letters and could not be
// read back by numero_de.
std::string numerado(int numero) {
  char texto[16];
  std::snprintf(texto, sizeof texto, "%08d", numero);
  std::string contenido = std::string("KOR1") + texto;
  for (int i = 0; static_cast<int>(contenido.size()) < kLargoNumerado - kLargoCampo; ++i) {
    contenido += static_cast<char>('A' + i % 26);
  }
  // The length field leaves out one byte of the record, so it says 99 for 100 bytes.
  return campo(kLargoNumerado - 1) + ebcdic(contenido);
}

int numero_de(const std::string& unidad) {
  static const std::string kAgente = ebcdic("KOR1");
  // The size is checked first, which keeps every offset used below inside the unit.
  if (unidad.size() != static_cast<size_t>(kLargoNumerado) || unidad.compare(kLargoCampo, 4, kAgente) != 0) {
    return -1;
  }
  int n = 0;
  for (int i = 0; i < kCifras; ++i) {
    const int cifra = static_cast<unsigned char>(unidad[kOffsetNumero + i]) - kCeroEbcdic;
    if (cifra < 0 || cifra > 9) return -1;
    // Digits 00000042 give 0 six times, then 4, then 42; eight digits fit an int.
    n = n * 10 + cifra;
  }
  return n;
}

std::vector<int> numeros(const std::vector<std::string>& unidades) {
  std::vector<int> vistos;
  for (const std::string& u : unidades) {
    const int n = numero_de(u);
    if (n >= 0) vistos.push_back(n);
  }
  return vistos;
}

::testing::AssertionResult seguidos(const std::vector<int>& vistos, int desde) {
  // With desde 5, the list 5, 6, 8 fails at index 2, where 7 is due. An empty list succeeds, so a
  // caller that needs records must check the count as well.
  for (size_t i = 0; i < vistos.size(); ++i) {
    const int esperado = desde + static_cast<int>(i);
    if (vistos[i] != esperado) {
      return ::testing::AssertionFailure() << "record #" << i << " of " << vistos.size() << " is number "
                                           << vistos[i] << ", expected " << esperado
                                           << (vistos[i] < esperado ? " (repeated or reordered)" : " (a gap)");
    }
  }
  return ::testing::AssertionSuccess() << vistos.size() << " records from " << desde << " in order";
}

ClienteNumerado::ClienteNumerado(int puerto) {
  if (::pipe2(despertar_, O_CLOEXEC) != 0) return;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in destino{};
  destino.sin_family = AF_INET;
  destino.sin_port = htons(static_cast<uint16_t>(puerto));
  destino.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&destino), sizeof destino) != 0) {
    ::close(fd);
    return;
  }
  const int si = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &si, sizeof si);
  // Set only once connected, and before the thread starts, because leer uses it at once. Any
  // earlier return leaves it at -1 with no thread to join.
  fd_ = fd;
  lector_ = std::thread(&ClienteNumerado::leer, this);
}

ClienteNumerado::~ClienteNumerado() {
  // A send blocked in another thread returns at the shutdown.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  dejar_de_leer();
  cerrar();
  // The pipe goes last: the reader polls it until it is joined.
  for (int& fd : despertar_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void ClienteNumerado::cerrar() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void ClienteNumerado::dejar_de_leer() {
  if (!lector_.joinable()) return;
  const char uno = 1;
  // The byte is never read back, so the reader finds it even if it was busy in recv when it was
  // written.
  if (::write(despertar_[1], &uno, 1) != 1) std::perror("ClienteNumerado: aviso");
  lector_.join();
}

void ClienteNumerado::desaparecer() {
  dejar_de_leer();
  if (fd_ < 0) return;
  // Linger on with a zero time makes the close drop unsent data and send a reset instead of an
  // orderly end.
  const linger cero{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &cero, sizeof cero);
  cerrar();
}

void ClienteNumerado::interrumpir() {
  // The descriptor stays open, since the reader may still be using it; the reader then sees the
  // end of stream and sets colgado_, which also releases a sender waiting for its window.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void ClienteNumerado::leer() {
  char trozo[kTrozo];
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {despertar_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Looked at before the socket, so a requested stop wins over waiting data and leaves colgado_
    // unset.
    if (fds[1].revents != 0) return;  // dejar_de_leer: the connection stays as it is
    const ssize_t n = ::recv(fd_, trozo, sizeof trozo, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard<std::mutex> l(mtx_);
    pendiente_.append(trozo, static_cast<size_t>(n));
    cortar();
    cambio_.notify_all();
  }
  std::lock_guard<std::mutex> l(mtx_);
  colgado_ = true;
  cambio_.notify_all();
}

// Cuts the whole units of pendiente_ (mtx_ held).
void ClienteNumerado::cortar() {
  size_t i = 0;
  while (!danado_ && pendiente_.size() - i >= static_cast<size_t>(kCabeceraBloque)) {
    const char* p = pendiente_.data() + i;
    const int resto = static_cast<int>(pendiente_.size() - i);
    // Heartbeats are tested before the length is read, as they do not follow the record rule; they
    // are skipped and stored nowhere.
    if (es_latido(p, resto)) {
      i += kLargoLatido;
      continue;
    }
    const int largo = largo_unidad(p);
    // Cut by the agent's own rule: from a damaged head on (a length field
    // that is not 4 EBCDIC digits, a block shorter than its head) nothing
    // can be cut.
    if (largo == kUnidadDanada) {
      danado_ = true;
      break;
    }
    // An incomplete unit stays in pendiente_ until later bytes complete it.
    if (largo > resto) break;
    std::string unidad(p, static_cast<size_t>(largo));
    const int n = numero_de(unidad);
    if (n >= 0) {
      recibidos_.push_back(n);
    } else {
      otras_.push_back(std::move(unidad));
    }
    i += static_cast<size_t>(largo);
  }
  // Erased once, after the loop, because p and i refer to the buffer until then.
  pendiente_.erase(0, i);
}

int ClienteNumerado::enviar(int desde, int n, int ventana) {
  if (fd_ < 0) return 0;
  size_t bytes = 0;  // sent by this call
  int armados = 0;   // records put into a batch so far
  while (armados < n) {
    int tanda = std::min(kTanda, n - armados);
    if (ventana > 0) {
      std::unique_lock<std::mutex> l(mtx_);
      // The difference is what is still in flight, records of earlier calls included. A hang-up
      // ends the wait too, as no more echoes would come to open the window.
      cambio_.wait(l, [&] { return colgado_ || enviados_ - static_cast<int>(recibidos_.size()) < ventana; });
      if (colgado_) break;
      // With a window of 100 and 64 in flight, the batch is cut to 36.
      tanda = std::min(tanda, ventana - (enviados_ - static_cast<int>(recibidos_.size())));
    }
    std::string lote;
    for (int i = 0; i < tanda; ++i) lote += numerado(desde + armados + i);
    armados += tanda;
    size_t hecho = 0;
    while (hecho < lote.size()) {
      // mtx_ is not held here: the reader needs it to store the echoes, and if it stopped draining
      // them both sides could block.
      const ssize_t r = ::send(fd_, lote.data() + hecho, lote.size() - hecho, MSG_NOSIGNAL);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        bytes += hecho;
        std::lock_guard<std::mutex> l(mtx_);
        // Only whole records count: 250 bytes of a batch are 2 records.
        enviados_ += static_cast<int>(hecho / kLargoNumerado);
        return static_cast<int>(bytes / kLargoNumerado);
      }
      hecho += static_cast<size_t>(r);
    }
    bytes += hecho;
    std::lock_guard<std::mutex> l(mtx_);
    enviados_ += tanda;
  }
  return static_cast<int>(bytes / kLargoNumerado);
}

// Leaves enviados_ alone, so these bytes do not count towards the window of enviar. On false, part
// of them may already be sent.
bool ClienteNumerado::enviar_bytes(const std::string& bytes) {
  if (fd_ < 0) return false;
  size_t hecho = 0;
  while (hecho < bytes.size()) {
    const ssize_t r = ::send(fd_, bytes.data() + hecho, bytes.size() - hecho, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    hecho += static_cast<size_t>(r);
  }
  return true;
}

int ClienteNumerado::llenar(int desde) {
  if (fd_ < 0) return 0;
  int enteros = 0;
  std::string actual = numerado(desde);
  size_t hecho = 0;
  for (;;) {
    const ssize_t r = ::send(fd_, actual.data() + hecho, actual.size() - hecho, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r > 0) {
      hecho += static_cast<size_t>(r);
      if (hecho == actual.size()) {
        ++enteros;
        actual = numerado(desde + enteros);
        hecho = 0;
      }
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd fd = {fd_, POLLOUT, 0};
      // A full socket may drain a moment later, so only a whole wait without room ends the loop;
      // otherwise the send is tried again.
      if (::poll(&fd, 1, kEsperaLleno) == 0) break;  // full, and it stayed full
      continue;
    }
    break;
  }
  std::lock_guard<std::mutex> l(mtx_);
  // A record cut short by the full socket is not counted, though its first bytes are already in
  // the stream: anything sent later lands in its middle.
  enviados_ += enteros;
  return enteros;
}

bool ClienteNumerado::esperar_recibidos(size_t n, int segundos) {
  std::unique_lock<std::mutex> l(mtx_);
  // Counts everything received since the connection began. A hang-up does not end this wait early.
  return cambio_.wait_for(l, std::chrono::seconds(segundos), [&] { return recibidos_.size() >= n; });
}

bool ClienteNumerado::esperar_colgado(int segundos) {
  if (!lector_.joinable() && fd_ >= 0) {
    // Nobody reads: the socket itself tells of the agent's end of stream or
    // reset, without taking what is still unread.
    pollfd fd = {fd_, POLLRDHUP, 0};
    for (;;) {
      const int listos = ::poll(&fd, 1, segundos * 1000);
      if (listos < 0 && errno == EINTR) continue;
      std::lock_guard<std::mutex> l(mtx_);
      // poll reports errors and hang-ups even when not asked for, so a reset counts as well as an
      // end of stream.
      if (listos > 0) colgado_ = true;
      return colgado_;
    }
  }
  std::unique_lock<std::mutex> l(mtx_);
  return cambio_.wait_for(l, std::chrono::seconds(segundos), [&] { return colgado_; });
}

bool ClienteNumerado::colgado() const {
  std::lock_guard<std::mutex> l(mtx_);
  return colgado_;
}

// Returns a copy made under the lock, so the caller can go through it while the reader adds more.
std::vector<int> ClienteNumerado::recibidos() const {
  std::lock_guard<std::mutex> l(mtx_);
  return recibidos_;
}

std::vector<std::string> ClienteNumerado::otras() const {
  std::lock_guard<std::mutex> l(mtx_);
  return otras_;
}

bool ClienteNumerado::danado() const {
  std::lock_guard<std::mutex> l(mtx_);
  return danado_;
}

}  // namespace prueba
