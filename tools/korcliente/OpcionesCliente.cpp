// OpcionesCliente.cpp -- reading and checking korcliente's command line.
#include "tools/korcliente/OpcionesCliente.h"

#include <ace/Get_Opt.h>

#include "tools/comun/argumentos.h"
#include "tools/comun/registros.h"

// Turns korcliente's command line into an OpcionesCliente, stopping at the first fault with its
// text in `error`. leer_opciones_cliente walks the options and tomar checks and stores each value.
// The clash between -x and -f is looked for only after the walk, since the two may come in either
// order. Some values are stored before they are checked, so the struct is fit for use only when
// the result is true.
const char kUsoCliente[] =
    "Usage: korcliente [options]\n"
    "  -a ADDR    address to connect to (default 127.0.0.1)\n"
    "  -p PORT    port to connect to (default 5701)\n"
    "  -c CODE    the 4-character agent code (default KOR1)\n"
    "  -f FILE    send one record per line of FILE: the agent code, then the line\n"
    "  -n COUNT   records to generate when no file is given (default 10); orders with -x\n"
    "  -l LENGTH  size of a generated record in bytes, length field included\n"
    "             (default 100; 20 to 10000)\n"
    "  -r RATE    records per second (default 10; 0: as fast as possible)\n"
    "  -w SECONDS how long to wait for answers after the last send (default 5)\n"
    "  -x         FIX mode: a Logon, COUNT NewOrderSingles, a Logout\n"
    "  -q         quiet: no line per unit received, only the report\n"
    "Exit status: 0 every record (order) sent came back matched, 1 bad options or file,\n"
    "  2 cannot connect, 3 not every one was sent and matched.\n";

namespace {

// The clients print i + 1 with %08ld; a larger count would widen the number and shift the text
// after it.
const long long kMaxCantidad = 99999999;  // the 8 digits of a sequence number
const long long kMaxRitmo = 1000000;
const long long kMaxEspera = 3600;
const size_t kLargoCodigo = 4;

bool codigo_valido(const std::string& codigo) {
  if (codigo.size() != kLargoCodigo) return false;
  for (char c : codigo) {
    // Spaces are allowed, so "KO 1" passes. Bytes above 127 are refused whether char is signed or
    // not.
    if (c < ' ' || c > '~') return false;
  }
  return true;
}

bool tomar(int opcion, const std::string& valor, OpcionesCliente* o) {
  long long numero = 0;
  switch (opcion) {
    case 'a':
      o->direccion = valor;
      return !valor.empty();
    case 'p':
      // The range fits u_short, so the cast below loses nothing. Port 0 is refused because a
      // client needs a real port to connect to.
      if (!herramientas::leer_numero(valor, 1, 65535, &numero)) return false;
      o->puerto = static_cast<u_short>(numero);
      return true;
    case 'c':
      o->codigo = valor;
      return codigo_valido(valor);
    case 'f':
      o->archivo = valor;
      return !valor.empty();
    case 'n':
      if (!herramientas::leer_numero(valor, 0, kMaxCantidad, &numero)) return false;
      o->cantidad = static_cast<long>(numero);
      return true;
    case 'l':
      // The lower limit keeps the text length positive in texto_generado, which converts it to
      // size_t; a negative one would become huge.
      if (!herramientas::leer_numero(valor, kMinimoGenerado, herramientas::kMaxRegistro, &numero))
        return false;
      o->largo = static_cast<int>(numero);
      return true;
    case 'r':
      if (!herramientas::leer_numero(valor, 0, kMaxRitmo, &numero)) return false;
      o->ritmo = static_cast<int>(numero);
      return true;
    case 'w':
      if (!herramientas::leer_numero(valor, 0, kMaxEspera, &numero)) return false;
      o->espera = static_cast<int>(numero);
      return true;
    case 'x':
      o->fix = true;
      return true;
    case 'q':
      o->silencio = true;
      return true;
    // Reached only by a letter that is in the option string but has no case here, since ':' and
    // '?' are handled before the call. A new option needs both.
    default:
      return false;
  }
}

}  // namespace

bool leer_opciones_cliente(int argc, char* argv[], OpcionesCliente* opciones, std::string* error) {
  // The leading ':' makes a missing value come back as ':' instead of '?'. The 1 skips the program
  // name, the 0 keeps ACE from printing its own errors, and PERMUTE_ARGS moves stray words behind
  // the options.
  ACE_Get_Opt lector(argc, argv, ACE_TEXT(":a:p:c:f:n:l:r:w:xq"), 1, 0, ACE_Get_Opt::PERMUTE_ARGS);
  for (int opcion; (opcion = lector()) != EOF;) {
    if (opcion == ':') {
      *error = std::string("-") + static_cast<char>(lector.opt_opt()) + " needs a value";
      return false;
    }
    if (opcion == '?') {
      *error = std::string("unknown option -") + lector.last_option();
      return false;
    }
    // Options without a value give a null pointer, from which a std::string must not be built.
    const std::string valor = lector.opt_arg() != nullptr ? lector.opt_arg() : "";
    if (!tomar(opcion, valor, opciones)) {
      *error = std::string("-") + static_cast<char>(opcion) + ": bad value '" + valor + "'";
      return false;
    }
  }
  // Stray words are now last, so "-n 5 foo" leaves opt_ind at foo.
  if (lector.opt_ind() < argc) {
    *error = std::string("unexpected word '") + argv[lector.opt_ind()] + "'";
    return false;
  }
  if (opciones->fix && !opciones->archivo.empty()) {
    *error = "-x sends generated orders; it takes no -f";
    return false;
  }
  return true;
}
