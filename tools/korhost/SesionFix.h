// SesionFix.h -- a session on a Fix-kind port: a minimal FIX acceptor for
// the messages the agent relays (Logon, TestRequest, NewOrderSingle filled
// at once, ResendRequest, Logout), which also answers a presentation and
// counts heartbeats should the agent send them there.
#ifndef KOR_TOOLS_KORHOST_SESIONFIX_H
#define KOR_TOOLS_KORHOST_SESIONFIX_H

#include <string>

#include "tools/comun/fix.h"
#include "tools/korhost/Sesion.h"

class SesionFix : public Sesion {
 public:
  SesionFix(int numero, const OpcionesHost& opciones, Contadores& contadores,
            herramientas::Pantalla& pantalla);

 protected:
  bool atender(std::string& entrada) override;
  // A Heartbeat after HeartBtInt seconds without sending, once logged on.
  bool vencer(Reloj::time_point ahora) override;
  Reloj::time_point proximo() const override;
  std::string resumen() const override;

 private:
  // A FIX message or an agent unit from the start of `entrada`: the bytes
  // taken (0: more must come), or -1 to end the session.
  long tomar_fix(const std::string& entrada);
  long tomar_unidad(const std::string& entrada);
  // False ends the session (a Logout, or a send that failed).
  bool atender_mensaje(const std::string& mensaje);
  // Sends a message of type `tipo` to whoever sent `recibido`.
  bool responder(const herramientas::CamposFix& recibido, const std::string& tipo,
                 const herramientas::CamposFix& cuerpo, int secuencia);
  herramientas::CamposFix ejecucion(const herramientas::CamposFix& orden) const;
  bool rellenar(const herramientas::CamposFix& pedido);

  void tomar_logon(const herramientas::CamposFix& logon);

  bool primera_unidad_ = true;
  int secuencia_ = 1;               // MsgSeqNum of the next message sent
  herramientas::CamposFix logon_;   // the peer's Logon: whom the session's own messages go to
  std::chrono::seconds latido_{0};  // HeartBtInt; 0 before the Logon
  Reloj::time_point ultimo_envio_;
  long recibidos_ = 0;
  long enviados_ = 0;
  long ignorados_ = 0;
  long ordenes_ = 0;
  long latidos_ = 0;
};

#endif  // KOR_TOOLS_KORHOST_SESIONFIX_H
