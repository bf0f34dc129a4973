// aviso_periodico.cpp -- the periodic notice's thread.
#include "platform/aviso_periodico.h"

#include <utility>

namespace plataforma {

// Construction starts a thread that alternates a timed wait with a call to avisar_, up to maximo_
// times; terminar() sets fin_ under mtx_, wakes the wait and joins.
AvisoPeriodico::AvisoPeriodico(std::function<void()> avisar, std::chrono::milliseconds periodo, int maximo)
    : avisar_(std::move(avisar)), periodo_(periodo), maximo_(maximo), hilo_([this] { correr(); }) {}

AvisoPeriodico::~AvisoPeriodico() { terminar(); }

void AvisoPeriodico::terminar() {
  {
    std::lock_guard<std::mutex> guard(mtx_);
    fin_ = true;
  }
  cambio_.notify_all();
  if (hilo_.joinable()) hilo_.join();
}

void AvisoPeriodico::correr() {
  std::unique_lock<std::mutex> guard(mtx_);
  for (int avisos = 0; avisos < maximo_; ++avisos) {
    if (cambio_.wait_for(guard, periodo_, [this] { return fin_; })) return;
    // Released during the call so that terminar() can set fin_ meanwhile; its join still waits for
    // the call to finish.
    guard.unlock();
    avisar_();
    guard.lock();
  }
}

}  // namespace plataforma
