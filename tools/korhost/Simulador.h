// Simulador.h -- the market-host simulator: a listener per port on one
// reactor, a session per accepted connection, and the orderly end of all of
// them when asked to stop.
#ifndef KOR_TOOLS_KORHOST_SIMULADOR_H
#define KOR_TOOLS_KORHOST_SIMULADOR_H

#include <list>
#include <memory>
#include <vector>

#include <ace/Event_Handler.h>
#include <ace/Reactor.h>
#include <ace/SOCK_Acceptor.h>

#include "tools/comun/Pantalla.h"
#include "tools/korhost/OpcionesHost.h"
#include "tools/korhost/Sesion.h"

class Simulador {
 public:
  // The options and the console must outlive the simulator.
  Simulador(const OpcionesHost& opciones, herramientas::Pantalla& pantalla);
  // Ends whatever is still running.
  ~Simulador();
  Simulador(const Simulador&) = delete;
  Simulador& operator=(const Simulador&) = delete;

  // Listens on every port and prints where. False (printed why) when one
  // of them cannot be opened.
  bool abrir();
  // Accepts and serves until detener().
  void correr();
  // Asks correr() to end; any thread, any time (before correr() too).
  void detener();
  // Closes the listeners and ends every session. Once no thread can call
  // detener() any more: it closes what detener() writes to.
  void cerrar();

 private:
  // A listening port on the reactor.
  class Escucha : public ACE_Event_Handler {
   public:
    Escucha(Simulador& simulador, bool fix) : simulador_(simulador), fix_(fix) {}
    ACE_HANDLE get_handle() const override { return aceptador_.get_handle(); }
    int handle_input(ACE_HANDLE) override;

    Simulador& simulador_;
    const bool fix_;
    ACE_SOCK_Acceptor aceptador_;
    u_short puerto_ = 0;  // the one listened on, once open
  };

  // Ends the reactor's loop from the reactor's own thread: detener() only
  // queues a notification, which is safe from any thread.
  class Parada : public ACE_Event_Handler {
   public:
    int handle_exception(ACE_HANDLE) override;
  };

  bool abrir_escucha(u_short puerto, bool fix);
  void aceptar(Escucha& escucha);
  // Joins and drops the sessions whose thread is done.
  void recoger();
  void anunciar() const;

  const OpcionesHost& opciones_;
  herramientas::Pantalla& pantalla_;
  Contadores contadores_;
  ACE_Reactor reactor_;
  Parada parada_;
  std::vector<std::unique_ptr<Escucha>> escuchas_;
  // Only the reactor's thread touches the list.
  std::list<std::unique_ptr<Sesion>> sesiones_;
  int conexiones_ = 0;
  bool cerrado_ = false;
};

#endif  // KOR_TOOLS_KORHOST_SIMULADOR_H
