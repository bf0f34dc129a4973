// avisos_limitados.cpp -- lines written at most once per period.
#include "support/avisos_limitados.h"

namespace {

// The map is swept only once it holds this many keys, and then again only
// once it has doubled: a few clients cost no sweep at all, and a flood of
// addresses a sweep per doubling.
const size_t kBarridoMinimo = 64;

}  // namespace

bool AvisoLimitado::contar(const ACE_Time_Value& ahora, int* cuantos) {
  ++cuenta_;
  if (escrito_ && ahora - ultimo_ < periodo_) return false;
  escrito_ = true;
  ultimo_ = ahora;
  *cuantos = cuenta_;
  cuenta_ = 0;
  return true;
}

bool AvisoPorClave::toca(const std::string& clave, const ACE_Time_Value& ahora) {
  const auto it = ultimos_.find(clave);
  if (it != ultimos_.end()) {
    if (ahora - it->second < periodo_) return false;
    it->second = ahora;
    return true;
  }
  if (ultimos_.size() >= barrido_) {
    olvidar_vencidas(ahora);
    barrido_ = ultimos_.size() * 2 > kBarridoMinimo ? ultimos_.size() * 2 : kBarridoMinimo;
  }
  ultimos_[clave] = ahora;
  return true;
}

void AvisoPorClave::olvidar_vencidas(const ACE_Time_Value& ahora) {
  for (auto it = ultimos_.begin(); it != ultimos_.end();) {
    if (ahora - it->second >= periodo_) {
      it = ultimos_.erase(it);
    } else {
      ++it;
    }
  }
}
