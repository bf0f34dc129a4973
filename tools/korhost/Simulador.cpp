// Simulador.cpp -- listeners, accepts and the end of the simulator.
#include "tools/korhost/Simulador.h"

#include <cerrno>

#include <ace/INET_Addr.h>

#include "control/st_wrk.h"
#include "platform/errores.h"
#include "support/utilidades.h"
#include "tools/korhost/SesionFix.h"
#include "tools/korhost/SesionRegistros.h"

namespace {

const char* clase_puerto(bool fix) { return fix ? "Fix kind" : "standard"; }

}  // namespace

int Simulador::Escucha::handle_input(ACE_HANDLE) {
  simulador_.aceptar(*this);
  return 0;
}

int Simulador::Parada::handle_exception(ACE_HANDLE) {
  reactor()->end_reactor_event_loop();
  return 0;
}

Simulador::Simulador(const OpcionesHost& opciones, herramientas::Pantalla& pantalla)
    : opciones_(opciones), pantalla_(pantalla), contadores_(opciones.sesion) {
  parada_.reactor(&reactor_);
}

Simulador::~Simulador() { cerrar(); }

bool Simulador::abrir() {
  for (u_short puerto : opciones_.puertos) {
    if (!abrir_escucha(puerto, false)) return false;
  }
  for (u_short puerto : opciones_.puertos_fix) {
    if (!abrir_escucha(puerto, true)) return false;
  }
  anunciar();
  return true;
}

// The listener does not block: a connection that goes away between the
// reactor's wake-up and the accept must not hold the reactor.
bool Simulador::abrir_escucha(u_short puerto, bool fix) {
  std::unique_ptr<Escucha> escucha(new Escucha(*this, fix));
  ACE_INET_Addr direccion(puerto, opciones_.direccion.c_str(), AF_INET);
  if (escucha->aceptador_.open(direccion, 1) == -1 || escucha->aceptador_.get_local_addr(direccion) == -1 ||
      escucha->aceptador_.enable(ACE_NONBLOCK) == -1) {
    pantalla_.error("cannot listen on %s:%u: %s", opciones_.direccion.c_str(), puerto,
                    texto_errno_s().c_str());
    return false;
  }
  escucha->puerto_ = direccion.get_port_number();
  if (reactor_.register_handler(escucha.get(), ACE_Event_Handler::ACCEPT_MASK) == -1) {
    pantalla_.error("cannot watch port %u: %s", escucha->puerto_, texto_errno_s().c_str());
    return false;
  }
  pantalla_.aviso("listening on %s:%u (%s)", opciones_.direccion.c_str(), escucha->puerto_,
                  clase_puerto(fix));
  escuchas_.push_back(std::move(escucha));
  return true;
}

// What the sessions will do, with key material shown only as fingerprints.
void Simulador::anunciar() const {
  pantalla_.aviso("answers from session %010llu, date %s, %s", opciones_.sesion,
                  opciones_.fecha.empty() ? "today" : opciones_.fecha.c_str(),
                  opciones_.cifrado ? "enciphered (S)" : "not enciphered (N)");
  // Not even fingerprints of the prefix and the vector: they are short
  // enough to be searched for.
  pantalla_.aviso("key prefix %s, AES vector %s",
                  opciones_.prefijo == st_wrk::kPrefijoClaveDefecto ? "built-in" : "given",
                  opciones_.vector.empty() ? "built-in" : "given");
  const std::string latido = opciones_.latido > 0 ? std::to_string(opciones_.latido) + " s" : "off";
  pantalla_.aviso("echo %s, records %s, %d generated per second, heartbeat %s", opciones_.eco ? "on" : "off",
                  opciones_.empaquetar ? "packed into kind-3 blocks" : "sent alone", opciones_.generar,
                  latido.c_str());
}

void Simulador::correr() { reactor_.run_reactor_event_loop(); }

void Simulador::detener() { reactor_.notify(&parada_); }

void Simulador::aceptar(Escucha& escucha) {
  recoger();
  const int numero = conexiones_ + 1;
  std::unique_ptr<Sesion> sesion;
  if (escucha.fix_) {
    sesion.reset(new SesionFix(numero, opciones_, contadores_, pantalla_));
  } else {
    sesion.reset(new SesionRegistros(numero, opciones_, contadores_, pantalla_));
  }
  ACE_INET_Addr remota;
  if (escucha.aceptador_.accept(sesion->enlace().stream(), &remota) == -1) {
    const int error = errno;
    if (!plataforma::es_bloqueo(error))
      pantalla_.error("accept on port %u: %s", escucha.puerto_, texto_errno_s().c_str());
    return;
  }
  // Some systems hand the listener's non-blocking mode to the accepted
  // socket; the session's sends and receives expect blocking mode.
  sesion->enlace().stream().disable(ACE_NONBLOCK);
  conexiones_ = numero;
  char texto[64] = {};
  remota.addr_to_string(texto, sizeof texto);
  pantalla_.aviso("#%d connected from %s on port %u (%s)", numero, texto, escucha.puerto_,
                  clase_puerto(escucha.fix_));
  if (sesion->iniciar()) sesiones_.push_back(std::move(sesion));
}

void Simulador::recoger() {
  for (auto i = sesiones_.begin(); i != sesiones_.end();) {
    if ((*i)->terminada()) {
      (*i)->esperar();
      i = sesiones_.erase(i);
    } else {
      ++i;
    }
  }
}

// Listeners first, so nothing new arrives; then every session is asked to
// end before any is waited for, so they all wind down together.
void Simulador::cerrar() {
  if (cerrado_) return;
  cerrado_ = true;
  for (auto& escucha : escuchas_) {
    reactor_.remove_handler(escucha.get(), ACE_Event_Handler::ACCEPT_MASK | ACE_Event_Handler::DONT_CALL);
    escucha->aceptador_.close();
  }
  for (auto& sesion : sesiones_) sesion->detener();
  for (auto& sesion : sesiones_) sesion->esperar();
  sesiones_.clear();
  reactor_.close();
}
