// EntregaLog.cpp -- the hand-off of formatted log lines to the log thread.
#include "libnub-1.0/EntregaLog.h"

#include <algorithm>
#include <cstring>

#include "libnub-1.0/FormatoLog.h"
#include "support/utilidades.h"

namespace NUB {
namespace {

// A batch this large is written without waiting for more lines.
const size_t kUmbral = 64 * 1024;
// Attempts at the hand-off's lock before sleeping on it.
const int kIntentosLock = 100;
// Memory a batch keeps between uses; a larger one (a long dump) gives the
// excess back.
const size_t kRetenido = 1024 * 1024;

// `valor` as exactly `cifras` decimal digits (it is known to fit).
char* digitos(char* p, unsigned valor, int cifras) {
  for (int i = cifras - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + valor % 10);
    valor /= 10;
  }
  return p + cifras;
}

char* decimal(char* p, unsigned long valor) { return p + escribir_cifras(valor, 10, p); }

// The number as "%.2d" or "%.3d" writes it; a field of local time or the
// milliseconds is never negative.
unsigned campo(int valor) { return static_cast<unsigned>(std::max(valor, 0)); }

}  // namespace

void LoteLog::vaciar() {
  if (texto.capacity() > kRetenido) {
    std::string().swap(texto);
  } else {
    texto.clear();
  }
  tramos.clear();
  urgente = false;
}

EntregaLog::EntregaLog(const Reloj& reloj, size_t tope, std::chrono::milliseconds reunir)
    : reloj_(reloj), tope_(std::max<size_t>(tope, 1)), umbral_(std::min(tope_, kUmbral)), reunir_(reunir) {}

void EntregaLog::abrir() {
  std::lock_guard<std::mutex> lock(mutex_);
  abierto_ = true;
}

void EntregaLog::cerrar() {
  std::lock_guard<std::mutex> lock(mutex_);
  abierto_ = false;
  hay_lineas_.notify_all();
  hay_espacio_.notify_all();
}

void EntregaLog::tomar_lock(std::unique_lock<std::mutex>& lock) {
  for (int i = 0; i < kIntentosLock; ++i) {
    if (lock.try_lock()) return;
  }
  lock.lock();
}

bool EntregaLog::esperar_espacio(std::unique_lock<std::mutex>& lock) {
  while (abierto_ && pendiente_.texto.size() >= tope_) {
    ++esperan_espacio_;
    hay_lineas_.notify_one();  // stop gathering: a caller waits
    hay_espacio_.wait(lock);
    --esperan_espacio_;
  }
  return abierto_;
}

void EntregaLog::sellar(unsigned long hilo, const char* final, Sello* sello) const {
  // What the thread stamped last: the prefix "%.2d%.2d%.2d.%.3d:(%lu)" and
  // `final`, of the moment `momento` at `segundos`.
  struct Ultimo {
    bool valido = false;
    time_t segundos = 0;
    unsigned long hilo = 0;
    const char* final = nullptr;
    MomentoLog momento;
    char prefijo[64];
    size_t largo = 0;
  };
  static thread_local Ultimo t_ultimo;
  const size_t kMilisegundos = 7;  // offset of the milliseconds in the prefix

  sello->tiempo = reloj_();
  const time_t segundos = sello->tiempo.sec();
  const int milisegundos = static_cast<int>(sello->tiempo.usec() / 1000);
  Ultimo& u = t_ultimo;
  if (!u.valido || u.segundos != segundos || u.hilo != hilo || u.final != final) {
    hora_local(segundos, &u.momento.local);
    const struct tm& local = u.momento.local;
    char* p = u.prefijo;
    p = digitos(p, campo(local.tm_hour), 2);
    p = digitos(p, campo(local.tm_min), 2);
    p = digitos(p, campo(local.tm_sec), 2);
    *p++ = '.';
    p = digitos(p, campo(milisegundos), 3);
    *p++ = ':';
    *p++ = '(';
    p = decimal(p, hilo);
    *p++ = ')';
    const size_t largo_final = std::min<size_t>(std::strlen(final), 8);
    std::memcpy(p, final, largo_final);
    p += largo_final;
    u.largo = static_cast<size_t>(p - u.prefijo);
    u.segundos = segundos;
    u.hilo = hilo;
    u.final = final;
    u.momento.milisegundos = milisegundos;
    u.valido = true;
  } else if (u.momento.milisegundos != milisegundos) {
    digitos(u.prefijo + kMilisegundos, campo(milisegundos), 3);
    u.momento.milisegundos = milisegundos;
  }
  sello->momento = &u.momento;
  sello->prefijo = std::string_view(u.prefijo, u.largo);
}

void EntregaLog::anotar_tramo(size_t desde, const MomentoLog& momento) {
  if (pendiente_.tramos.empty() || pendiente_.tramos.back().momento.fecha() != momento.fecha()) {
    pendiente_.tramos.push_back({desde, momento});
  }
}

// Wakes the log thread at most once a batch: for its first line, when the
// batch grows past the gathering size, and for an urgent line.
void EntregaLog::avisar(size_t antes, bool urgente) {
  const size_t despues = pendiente_.texto.size();
  if (urgente) pendiente_.urgente = true;
  if (antes == 0 || urgente || (antes < umbral_ && despues >= umbral_)) hay_lineas_.notify_one();
}

void EntregaLog::esperar_escrito(std::unique_lock<std::mutex>& lock, uint64_t numero) {
  // The log thread itself cannot wait for its own writing.
  if (escritor_ == std::this_thread::get_id()) return;
  ++esperan_escrito_;
  while (escritas_ < numero) hay_escrito_.wait(lock);
  --esperan_escrito_;
}

bool EntregaLog::tomar(LoteLog* lote) {
  lote->vaciar();
  std::unique_lock<std::mutex> lock(mutex_);
  escritor_ = std::this_thread::get_id();
  while (abierto_ && pendiente_.texto.empty()) hay_lineas_.wait(lock);
  if (pendiente_.texto.empty()) return false;  // closed and drained

  const auto limite = std::chrono::steady_clock::now() + reunir_;
  while (abierto_ && !pendiente_.urgente && esperan_espacio_ == 0 && pendiente_.texto.size() < umbral_) {
    if (hay_lineas_.wait_until(lock, limite) == std::cv_status::timeout) break;
  }
  std::swap(*lote, pendiente_);
  lote->hasta = entregadas_;
  if (esperan_espacio_ > 0) hay_espacio_.notify_all();
  return true;
}

void EntregaLog::escrito(const LoteLog& lote) {
  std::lock_guard<std::mutex> lock(mutex_);
  escritas_ = std::max(escritas_, lote.hasta);
  if (esperan_escrito_ > 0) hay_escrito_.notify_all();
}

}  // namespace NUB
