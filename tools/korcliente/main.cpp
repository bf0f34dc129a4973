// main.cpp -- korcliente, a client tool: it connects where a local
// application would, sends records (or FIX orders) at a chosen rate, shows
// what comes back, and reports what matched and how long it took.
#include <cstdio>
#include <memory>
#include <string>

#include <ace/OS_main.h>

#include "platform/senales.h"
#include "tools/comun/Pantalla.h"
#include "tools/korcliente/ClienteFix.h"
#include "tools/korcliente/ClienteRegistros.h"
#include "tools/korcliente/OpcionesCliente.h"

namespace {

const int kSalidaOpciones = 1;
const int kSalidaConexion = 2;
const int kSalidaSinEmparejar = 3;  // not every unit went out and came back matched

}  // namespace

int ACE_TMAIN(int argc, ACE_TCHAR* argv[]) {
  OpcionesCliente opciones;
  std::string error;
  if (!leer_opciones_cliente(argc, argv, &opciones, &error)) {
    std::fprintf(stderr, "korcliente: %s\n%s", error.c_str(), kUsoCliente);
    return kSalidaOpciones;
  }
  plataforma::ignorar_escritura_sin_lector();
  herramientas::Pantalla pantalla("korcliente", opciones.silencio);
  std::unique_ptr<Cliente> cliente;
  if (opciones.fix) {
    cliente.reset(new ClienteFix(opciones, pantalla));
  } else {
    std::unique_ptr<ClienteRegistros> registros(new ClienteRegistros(opciones, pantalla));
    if (!registros->preparar(&error)) {
      pantalla.error("%s", error.c_str());
      return kSalidaOpciones;
    }
    cliente = std::move(registros);
  }
  if (!cliente->conectar()) return kSalidaConexion;
  cliente->correr();
  cliente->informar();
  return cliente->todo_emparejado() ? 0 : kSalidaSinEmparejar;
}
