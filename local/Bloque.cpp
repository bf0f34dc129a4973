// Bloque.cpp -- gathering records for a block.
#include "local/Bloque.h"

#include <algorithm>
#include <cstring>

#include "records/unidades.h"

namespace {

// The largest payload the length field describes (9999 less the head).
const double kCargaMaxima = kMaxBloque - kCabeceraBloque;
// Room kept for a block whose records compress less well than the last
// block's did; a block that still comes out too large is split.
const double kMargen = 0.85;
// Below this the estimate is of no use (an empty or tiny block).
const double kRazonMinima = 0.01;

}  // namespace

Bloque::Bloque(int mmax) : mmax_(mmax > 0 ? mmax : 0), datos_(new char[mmax > 0 ? mmax : 1]) {}

int Bloque::capacidad() const {
  const double estimada = kCargaMaxima * kMargen / std::max(razon_, kRazonMinima);
  return estimada < mmax_ ? static_cast<int>(estimada) : mmax_;
}

bool Bloque::admite(int n) const {
  if (n <= 0) return false;
  if (largo_ == 0) return n <= mmax_;
  return largo_ + n <= capacidad();
}

void Bloque::agregar(const char* registro, int n) {
  std::memcpy(datos_.get() + largo_, registro, static_cast<size_t>(n));
  largo_ += n;
  fines_.push_back(largo_);
}

void Bloque::vaciar() {
  largo_ = 0;
  fines_.clear();
}

int Bloque::cortar(int primera, int ultima, int objetivo) const {
  const int limite = inicio(primera) + objetivo;
  int fin = primera + 1;
  while (fin < ultima - 1 && fines_[fin] <= limite) ++fin;
  return fin;
}

void Bloque::recordar_razon(int crudo, int carga) {
  if (crudo > 0) razon_ = static_cast<double>(carga) / crudo;
}

void Bloque::descartar(int unidad) {
  if (unidad == 0) return;
  const int desde = inicio(unidad);
  std::memmove(datos_.get(), datos_.get() + desde, static_cast<size_t>(largo_ - desde));
  largo_ -= desde;
  fines_.erase(fines_.begin(), fines_.begin() + unidad);
  for (int& fin : fines_) fin -= desde;
}
