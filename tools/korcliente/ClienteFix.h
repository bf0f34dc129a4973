// ClienteFix.h -- a client that speaks FIX 4.2: a Logon, NewOrderSingles
// matched with their ExecutionReports by ClOrdID, a Logout.
#ifndef KOR_TOOLS_KORCLIENTE_CLIENTEFIX_H
#define KOR_TOOLS_KORCLIENTE_CLIENTEFIX_H

#include <string>

#include "tools/comun/fix.h"
#include "tools/korcliente/Cliente.h"

class ClienteFix : public Cliente {
 public:
  ClienteFix(const OpcionesCliente& opciones, herramientas::Pantalla& pantalla);

 protected:
  long cantidad() const override;
  std::string unidad(long i, std::string* clave) override;
  bool abrir_intercambio() override;
  void cerrar_intercambio() override;
  bool cortar(std::string& entrada) override;

 private:
  // A message of type `tipo` with the next sequence number.
  std::string armar(const std::string& tipo, const herramientas::CamposFix& cuerpo);
  bool atender(const std::string& mensaje);

  std::mutex mtx_secuencia_;
  int secuencia_ = 1;  // guarded by mtx_secuencia_: the reading thread answers TestRequests
  // Guarded by the client's lock.
  bool logon_ = false;
  bool logout_ = false;
};

#endif  // KOR_TOOLS_KORCLIENTE_CLIENTEFIX_H
