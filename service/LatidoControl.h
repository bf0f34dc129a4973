// LatidoControl.h -- the control task's periodic tick: the live view's sign
// that the control task answers, the trading window's flag, and what the
// service manager hears of the agent (its status line and its watchdog).
#ifndef KOR_SERVICE_LATIDOCONTROL_H
#define KOR_SERVICE_LATIDOCONTROL_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <ace/Event_Handler.h>
#include <ace/Time_Value.h>

#include "platform/aviso_periodico.h"
#include "records/Metricas.h"
#include "support/horario.h"

class ACE_Reactor;

namespace plataforma {
class GestorServicio;
}

// Every call but those of the shutdown's own thread is made on the control
// task's thread: the tick runs there, from the reactor's timer while the
// event loop runs and from the window wait's loop before it.
class LatidoControl : public ACE_Event_Handler {
 public:
  // `gestor` must outlive this object.
  explicit LatidoControl(plataforma::GestorServicio& gestor);
  ~LatidoControl() override;
  LatidoControl(const LatidoControl&) = delete;
  LatidoControl& operator=(const LatidoControl&) = delete;

  // A run of the control task begins: the manager's watchdog period is read
  // (it holds for the whole run), the agent is starting, and no window is
  // known yet.
  void empezar();

  // The tick's period: a second, or half the watchdog's period when that is
  // shorter.
  ACE_Time_Value intervalo() const;

  // The trading window whose flag the tick keeps, and the clock it is read
  // by (seconds since midnight).
  void set_horario(const Horario& horario, std::function<long()> hora);

  // The agent's state has changed: the view sees it and the manager hears
  // it at once, without waiting for the next tick.
  void cambiar_estado(EstadoAgente estado);

  // One tick: the control task answers, the window's flag follows the clock,
  // the watchdog hears from the agent when half its period has passed, and
  // the manager's status line is sent again when its text has changed (the
  // standing sessions are counted here).
  void latir();

  // The tick on `reactor`'s timer, every intervalo(), until quitar(). -1
  // when the reactor refuses it.
  int programar(ACE_Reactor* reactor);
  void quitar();
  // How many ticks the timer has run: the event loop tells the wake-ups that
  // were the tick's alone.
  uint64_t disparos() const { return disparos_; }

  // The shutdown joins every task and may take long, and no tick runs while
  // it does: from vigilar_parada() to terminar_parada() (or the destructor)
  // a thread of its own keeps the watchdog fed, for at most the time the
  // service manager gives a stop.
  void vigilar_parada();
  void terminar_parada();

  int handle_timeout(const ACE_Time_Value& hora, const void* dato) override;

 private:
  std::chrono::microseconds paso() const;  // intervalo()
  void avisar_si_toca();
  void informar_estado();
  std::string texto_estado() const;

  plataforma::GestorServicio& gestor_;
  std::chrono::microseconds vigilancia_{0};  // zero: no watchdog
  std::chrono::steady_clock::time_point ultimo_aviso_;
  std::string texto_informado_;  // the status line last sent
  std::optional<Horario> horario_;
  std::function<long()> hora_;
  ACE_Reactor* reactor_ = nullptr;
  long temporizador_ = -1;
  uint64_t disparos_ = 0;
  std::unique_ptr<plataforma::AvisoPeriodico> aviso_parada_;
};

#endif  // KOR_SERVICE_LATIDOCONTROL_H
