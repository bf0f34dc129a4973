// LatidoControl.cpp -- the control task's periodic tick.
#include "service/LatidoControl.h"

#include <algorithm>
#include <utility>

#include <ace/Reactor.h>

#include "platform/servicio.h"
#include "support/utilidades.h"

namespace {

const std::chrono::microseconds kIntervaloMaximo(1000000);
const std::chrono::microseconds kIntervaloMinimo(1000);
// What the service manager gives an ordered stop (the unit's
// TimeoutStopSec=): a shutdown that outlasts it is stuck, and the watchdog
// is then left to see it.
const std::chrono::seconds kParadaMaxima(300);

}  // namespace

LatidoControl::LatidoControl(plataforma::GestorServicio& gestor) : gestor_(gestor) {}

LatidoControl::~LatidoControl() {
  terminar_parada();
  quitar();
}

void LatidoControl::empezar() {
  vigilancia_ = gestor_.vigilancia();
  ultimo_aviso_ = std::chrono::steady_clock::time_point();
  texto_informado_.clear();
  horario_.reset();
  Metricas::global().set_estado(EstadoAgente::iniciando);
}

std::chrono::microseconds LatidoControl::paso() const {
  if (vigilancia_.count() <= 0) return kIntervaloMaximo;
  return std::max(kIntervaloMinimo, std::min(kIntervaloMaximo, vigilancia_ / 2));
}

ACE_Time_Value LatidoControl::intervalo() const {
  const std::chrono::microseconds p = paso();
  return ACE_Time_Value(static_cast<time_t>(p.count() / 1000000),
                        static_cast<suseconds_t>(p.count() % 1000000));
}

void LatidoControl::set_horario(const Horario& horario, std::function<long()> hora) {
  horario_ = horario;
  hora_ = std::move(hora);
}

void LatidoControl::cambiar_estado(EstadoAgente estado) {
  Metricas::global().set_estado(estado);
  latir();
}

void LatidoControl::latir() {
  Metricas& metricas = Metricas::global();
  metricas.latido_control();
  if (horario_ && hora_) metricas.set_ventana(horario_->abierto(hora_()), horario_->desde());
  avisar_si_toca();
  informar_estado();
}

// Due at half the period. The tick comes every half period or every second,
// each a little late or early: half a tick of slack keeps one late tick from
// pushing the notice to the tick after it.
void LatidoControl::avisar_si_toca() {
  if (vigilancia_.count() <= 0) return;
  const auto ahora = std::chrono::steady_clock::now();
  if (ahora - ultimo_aviso_ + paso() / 2 < vigilancia_ / 2) return;
  ultimo_aviso_ = ahora;
  gestor_.avisar_vigilancia();  // fails quietly when the process does not run under the manager
}

void LatidoControl::informar_estado() {
  const std::string texto = texto_estado();
  if (texto.empty() || texto == texto_informado_) return;
  texto_informado_ = texto;
  gestor_.informar_texto(texto);
}

std::string LatidoControl::texto_estado() const {
  const Metricas& metricas = Metricas::global();
  switch (metricas.estado()) {
    case EstadoAgente::iniciando:
      return std::string();
    case EstadoAgente::esperando_ventana:
      return "Waiting for the trading window until " + texto_de_hora(metricas.apertura());
    case EstadoAgente::conectando:
      return "Connecting";
    case EstadoAgente::en_servicio: {
      const uint64_t sesiones = metricas.sesiones_en_pie();
      return "Serving: " + std::to_string(sesiones) + (sesiones == 1 ? " session" : " sessions");
    }
    case EstadoAgente::deteniendo:
      return "Stopping";
  }
  return std::string();
}

int LatidoControl::programar(ACE_Reactor* reactor) {
  quitar();
  const ACE_Time_Value periodo = intervalo();
  const long temporizador = reactor->schedule_timer(this, nullptr, periodo, periodo);
  if (temporizador == -1) return -1;
  reactor_ = reactor;
  temporizador_ = temporizador;
  return 0;
}

void LatidoControl::quitar() {
  if (reactor_ != nullptr && temporizador_ != -1) reactor_->cancel_timer(temporizador_);
  reactor_ = nullptr;
  temporizador_ = -1;
}

int LatidoControl::handle_timeout(const ACE_Time_Value&, const void*) {
  ++disparos_;
  latir();
  return 0;
}

void LatidoControl::vigilar_parada() {
  if (vigilancia_.count() <= 0 || aviso_parada_) return;
  const auto periodo = std::chrono::duration_cast<std::chrono::milliseconds>(vigilancia_ / 2);
  const auto paso = std::max(periodo, std::chrono::milliseconds(1));
  const int maximo =
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kParadaMaxima) / paso);
  plataforma::GestorServicio& gestor = gestor_;
  aviso_parada_.reset(
      new plataforma::AvisoPeriodico([&gestor] { gestor.avisar_vigilancia(); }, paso, maximo));
}

void LatidoControl::terminar_parada() { aviso_parada_.reset(); }
