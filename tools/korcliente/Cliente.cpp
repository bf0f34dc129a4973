// Cliente.cpp -- connection, reading thread, sends, waits and the report.
#include "tools/korcliente/Cliente.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include <ace/INET_Addr.h>
#include <ace/SOCK_Connector.h>

#include "support/utilidades.h"

namespace {

const int kPlazoConexion = 5;  // seconds
// How long the reading thread waits before it looks at parar_ again.
const ACE_Time_Value kTramoLectura(0, 250000);
const size_t kTrozo = 65536;

}  // namespace

Cliente::Cliente(const OpcionesCliente& opciones, herramientas::Pantalla& pantalla,
                 const char* nombre_unidades)
    : opciones_(opciones), pantalla_(pantalla), nombre_unidades_(nombre_unidades) {}

Cliente::~Cliente() { parar_lectura(); }

bool Cliente::conectar() {
  ACE_INET_Addr direccion;
  if (direccion.set(opciones_.puerto, opciones_.direccion.c_str(), 1, AF_INET) == -1) {
    pantalla_.error("cannot resolve %s: %s", opciones_.direccion.c_str(), texto_errno_s().c_str());
    return false;
  }
  ACE_SOCK_Connector conector;
  ACE_Time_Value limite(kPlazoConexion);
  if (conector.connect(enlace_.stream(), direccion, &limite) == -1) {
    pantalla_.error("cannot connect to %s:%u: %s", opciones_.direccion.c_str(), opciones_.puerto,
                    texto_errno_s().c_str());
    return false;
  }
  pantalla_.aviso("connected to %s:%u", opciones_.direccion.c_str(), opciones_.puerto);
  return true;
}

void Cliente::correr() {
  try {
    lector_ = std::thread(&Cliente::leer, this);
  } catch (const std::system_error& e) {
    pantalla_.error("cannot start the reading thread: %s", e.what());
    return;
  }
  // The reader is already running, so an answer to the opening can be seen. The closing follows
  // even when the wait for answers ran out of time, but not when the opening or a send failed.
  if (abrir_intercambio() && enviar_contados()) {
    esperar([this] { return emparejados_ >= enviados_; }, plazo());
    cerrar_intercambio();
  }
  parar_lectura();
}

// By default there is no opening: true lets correr() go straight to the counted units.
bool Cliente::abrir_intercambio() { return true; }

void Cliente::cerrar_intercambio() {}

// Unit i leaves at start + i / rate, however long the sends before it
// took; a peer that closes ends the sending at once.
bool Cliente::enviar_contados() {
  const Reloj::time_point inicio = Reloj::now();
  const long total = cantidad();
  for (long i = 0; i < total; ++i) {
    if (opciones_.ritmo > 0 && i > 0) {
      // Measured from the common start, so delays do not add up: at a rate of 4, unit 6 is due at
      // 1.5 s, and a late unit leaves without waiting. A rate of 0 means no pacing.
      const auto paso = std::chrono::duration<double>(static_cast<double>(i) / opciones_.ritmo);
      // A condition that never holds turns esperar() into a sleep that the closing of the
      // connection cuts short.
      esperar([] { return false; }, inicio + std::chrono::duration_cast<Reloj::duration>(paso));
    }
    std::string clave;
    const std::string bytes = unidad(i, &clave);
    {
      std::lock_guard<std::mutex> guard(mtx_);
      if (cerrado_) break;
      // Noted before the send: the answer may come back before send returns.
      pendientes_[clave].push_back(Reloj::now());
      ++enviados_;
    }
    // mtx_ is free by now, so recibido() can count answers while this send waits for room.
    if (!enviar(bytes)) {
      pantalla_.error("send failed after %ld %s: %s", i, nombre_unidades_, texto_errno_s().c_str());
      return false;
    }
  }
  std::lock_guard<std::mutex> guard(mtx_);
  if (cerrado_) pantalla_.error("the connection closed while sending");
  return !cerrado_;
}

bool Cliente::enviar(const std::string& bytes) {
  std::lock_guard<std::mutex> guard(mtx_envio_);
  return enlace_.enviar(bytes.data(), bytes.size(), parar_);
}

// Takes mtx_ itself, so neither the caller nor `listo` may lock it. After a timeout or a close
// `listo` is asked once more, and a condition met at the last moment still counts.
bool Cliente::esperar(const std::function<bool()>& listo, Reloj::time_point limite) {
  std::unique_lock<std::mutex> guard(mtx_);
  while (!listo() && !cerrado_) {
    if (cambio_.wait_until(guard, limite) == std::cv_status::timeout) return listo();
  }
  return listo();
}

void Cliente::leer() {
  while (!parar_) {
    const int listo = enlace_.esperar(kTramoLectura);
    if (listo < 0) {
      pantalla_.error("receive: %s", texto_errno_s().c_str());
      break;
    }
    if (listo == 0) continue;
    char buffer[kTrozo];
    const ssize_t n = enlace_.recibir(buffer, sizeof buffer);
    if (n <= 0) {
      if (!parar_) pantalla_.aviso("the connection was closed by the peer");
      break;
    }
    // Bytes pile up here until cortar() finds whole units, since one receive may bring part of a
    // unit or several.
    entrada_.append(buffer, static_cast<size_t>(n));
    if (!cortar(entrada_)) break;
  }
  // Every way out of the loop passes here, so whoever waits in esperar() wakes instead of sitting
  // out its limit.
  std::lock_guard<std::mutex> guard(mtx_);
  cerrado_ = true;
  cambio_.notify_all();
}

void Cliente::recibido(const std::string& clave) {
  // Taken before the lock, so time spent waiting for mtx_ does not lengthen the round trip.
  const Reloj::time_point ahora = Reloj::now();
  std::lock_guard<std::mutex> guard(mtx_);
  ++recibidos_;
  auto pendiente = clave.empty() ? pendientes_.end() : pendientes_.find(clave);
  if (pendiente != pendientes_.end()) {
    // Answers that share a key are matched oldest send first.
    idas_y_vueltas_.push_back(
        std::chrono::duration<double, std::milli>(ahora - pendiente->second.front()).count());
    ++emparejados_;
    pendiente->second.pop_front();
    // An emptied queue is removed, so a key that is found always has a front() to read.
    if (pendiente->second.empty()) pendientes_.erase(pendiente);
  }
  cambio_.notify_all();
}

// The order matters: the flag keeps the reader from blaming the peer, the shutdown wakes it, and
// the handle closes only after the join. A second call, from the destructor, does no harm. parar_
// is not cleared again, so a client runs once.
void Cliente::parar_lectura() {
  parar_ = true;
  enlace_.cortar();
  if (lector_.joinable()) lector_.join();
  enlace_.cerrar();
}

void Cliente::informar() const {
  std::lock_guard<std::mutex> guard(mtx_);
  std::printf("%s sent: %ld\n", nombre_unidades_, enviados_);
  std::printf("units received: %ld\n", recibidos_);
  std::printf("%s matched: %ld\n", nombre_unidades_, emparejados_);
  if (idas_y_vueltas_.empty()) {
    std::printf("round trip ms: none matched\n");
  } else {
    // Sorts a copy, as this method is const. With 2, 4, 6 and 8 ms, m is 2 and the median is (4 +
    // 6) / 2 = 5.
    std::vector<double> t = idas_y_vueltas_;
    std::sort(t.begin(), t.end());
    const size_t m = t.size() / 2;
    const double mediana = t.size() % 2 == 1 ? t[m] : (t[m - 1] + t[m]) / 2;
    std::printf("round trip ms: min %.3f median %.3f max %.3f\n", t.front(), mediana, t.back());
  }
  std::fflush(stdout);
}

bool Cliente::todo_emparejado() const {
  std::lock_guard<std::mutex> guard(mtx_);
  // Comparing with cantidad() catches a run that stopped early with everything sent so far
  // matched. cantidad() is called under mtx_ and must not lock it.
  return enviados_ == cantidad() && emparejados_ == enviados_;
}
