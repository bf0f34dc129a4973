// OpcionesHost.cpp -- reading and checking korhost's command line.
#include "tools/korhost/OpcionesHost.h"

#include <ace/Get_Opt.h>
#include <ace/INET_Addr.h>

#include "control/st_wrk.h"
#include "libnub-1.0/vector_aes.h"
#include "tools/comun/argumentos.h"

// Turns korhost's command line into an OpcionesHost, stopping at the first fault with its text in
// `error`. leer_opciones_host puts in the default key prefix, then gives each option to tomar,
// which stores it and checks most values at once. The ports and the address are judged after the
// last option, because they depend on the options taken together. Reading -v also reaches outside
// the struct, as the vector is passed to NUB::fijar_vector_aes on the spot.
const char kUsoHost[] =
    "Usage: korhost [options]\n"
    "  -p PORTS   standard-kind ports to listen on, comma-separated (default 5700;\n"
    "             0: any free port, printed at start)\n"
    "  -f PORTS   Fix-kind ports, comma-separated (default none)\n"
    "  -a ADDR    listen address (default 127.0.0.1; only 127.0.0.0/8 without -A)\n"
    "  -A         allow a listen address outside 127.0.0.0/8\n"
    "  -s NUMBER  10-digit session number of the first answer (default 0000000001),\n"
    "             then one more per presentation\n"
    "  -d YYMMDD  date of the answers (default today, local time)\n"
    "  -c S|N     sessions enciphered (S) or not (N, the default)\n"
    "  -k PREFIX  the 9-character key-derivation prefix (default: the built-in one)\n"
    "  -v HEX     the AES vector, 32 hexadecimal digits (default: the built-in one)\n"
    "  -e         echo every record that follows the presentation (the default)\n"
    "  -n         echo nothing\n"
    "  -b         send records back packed into kind-3 blocks\n"
    "  -g N       also generate N records per second on each session (default 0)\n"
    "  -h S       send a heartbeat every S seconds (default 30; 0: none)\n"
    "  -q         quiet: no line per unit received or sent\n"
    "  -m         keep a connection open when the agent ends its side, until the\n"
    "             simulator stops (a host that never closes first)\n"
    "Runs until Ctrl+C or SIGTERM. Exit status: 0 stopped, 1 bad options, 2 cannot listen.\n";

namespace {

// The largest number of ten digits; it does not fit in 32 bits, hence long long.
const long long kMaxSesion = 9999999999LL;
const int kCifrasSesion = 10;
const long long kMaxGenerar = 100000;
const long long kMaxLatido = 86400;

// Exact length and digits only: signs, spaces and shorter numbers are refused.
bool solo_cifras(const std::string& texto, size_t largo) {
  if (texto.size() != largo) return false;
  for (char c : texto) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// yymmdd with a month and a day that exist in some year.
bool fecha_valida(const std::string& fecha) {
  // Must come before the conversions, as std::stoi throws on text that is not a number. For
  // "240131" the month is 01 and the day 31, which passes; "241301" fails on month 13.
  if (!solo_cifras(fecha, 6)) return false;
  const int mes = std::stoi(fecha.substr(2, 2));
  const int dia = std::stoi(fecha.substr(4, 2));
  return mes >= 1 && mes <= 12 && dia >= 1 && dia <= 31;
}

// Printable ASCII without spaces, so that what is typed is what is used.
bool prefijo_valido(const std::string& prefijo) {
  if (prefijo.size() != st_wrk::kPrefijoClave) return false;
  for (char c : prefijo) {
    // The space itself is refused here, and so are bytes above 127, whether char is signed or not.
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

// The address resolves to IPv4 and, unless allowed, lies in 127.0.0.0/8:
// the simulator must not be reachable from other machines by mistake.
bool direccion_valida(const OpcionesHost& o, std::string* error) {
  ACE_INET_Addr direccion;
  // Only the address matters, so the port is a plain 0. AF_INET limits the lookup to IPv4.
  if (direccion.set(static_cast<u_short>(0), o.direccion.c_str(), 1, AF_INET) == -1) {
    *error = "-a " + o.direccion + ": not an IPv4 address or a name that resolves to one";
    return false;
  }
  if (!o.fuera_de_loopback && (direccion.get_ip_address() >> 24) != 127) {
    *error = "-a " + o.direccion +
             ": outside 127.0.0.0/8 the simulator would be open to other machines; add -A to allow it";
    return false;
  }
  return true;
}

// One option and its value into `o`. False with `error` set.
bool tomar(int opcion, const std::string& valor, OpcionesHost* o, std::string* error) {
  long long numero = 0;
  // A break leads to the shared message after the switch, which quotes the value. A case that
  // returns false has already set its own text.
  switch (opcion) {
    case 'p':
      if (herramientas::leer_puertos(valor, &o->puertos)) return true;
      break;
    case 'f':
      if (herramientas::leer_puertos(valor, &o->puertos_fix)) return true;
      break;
    case 'a':
      // Accepted unchecked, because -A may still follow; direccion_valida decides at the end.
      o->direccion = valor;
      return true;
    case 'A':
      o->fuera_de_loopback = true;
      return true;
    case 's':
      // The leading zeros are required: "0000000001" is taken, "1" is not.
      if (solo_cifras(valor, kCifrasSesion) && herramientas::leer_numero(valor, 0, kMaxSesion, &numero)) {
        o->sesion = static_cast<unsigned long long>(numero);
        return true;
      }
      break;
    case 'd':
      o->fecha = valor;
      if (fecha_valida(valor)) return true;
      break;
    case 'c':
      // Only a capital S turns it on; anything but S or N is then refused.
      o->cifrado = valor == "S";
      if (valor == "S" || valor == "N") return true;
      break;
    case 'k':
      o->prefijo = valor;
      if (prefijo_valido(valor)) return true;
      *error = "-k: the prefix must be 9 printable characters";  // the value itself is a secret
      // A break here would print the prefix through the shared message.
      return false;
    case 'v':
      o->vector = valor;
      // The call's result is the only check made of the vector.
      if (NUB::fijar_vector_aes(valor)) return true;
      *error = "-v: the vector must be 32 hexadecimal digits";
      return false;
    case 'e':
      o->eco = true;
      return true;
    case 'n':
      // -e and -n write the same field, so the last one given wins.
      o->eco = false;
      return true;
    case 'b':
      o->empaquetar = true;
      return true;
    case 'g':
      if (herramientas::leer_numero(valor, 0, kMaxGenerar, &numero)) {
        o->generar = static_cast<int>(numero);
        return true;
      }
      break;
    case 'h':
      if (herramientas::leer_numero(valor, 0, kMaxLatido, &numero)) {
        o->latido = static_cast<int>(numero);
        return true;
      }
      break;
    case 'q':
      o->silencio = true;
      return true;
    case 'm':
      o->mantener = true;
      return true;
    // Met only when a letter is added to the option string without a case here.
    default:
      *error = std::string("unknown option -") + static_cast<char>(opcion);
      return false;
  }
  *error = std::string("-") + static_cast<char>(opcion) + ": bad value '" + valor + "'";
  return false;
}

}  // namespace

bool leer_opciones_host(int argc, char* argv[], OpcionesHost* opciones, std::string* error) {
  // Done before the options are read, so -k replaces it, and a prefix the caller had already set
  // is kept.
  if (opciones->prefijo.empty()) opciones->prefijo = st_wrk::kPrefijoClaveDefecto;
  // The leading ':' reports a missing value as ':' and not as '?'. A letter followed by ':' takes
  // a value: here -h is the heartbeat interval and not a request for help.
  ACE_Get_Opt lector(argc, argv, ACE_TEXT(":p:f:a:As:d:c:k:v:enbg:h:qm"), 1, 0, ACE_Get_Opt::PERMUTE_ARGS);
  for (int opcion; (opcion = lector()) != EOF;) {
    if (opcion == ':') {
      *error = std::string("-") + static_cast<char>(lector.opt_opt()) + " needs a value";
      return false;
    }
    if (opcion == '?') {
      *error = std::string("unknown option -") + lector.last_option();
      return false;
    }
    // A flag has no value and gives a null pointer, replaced by "" because tomar takes a
    // std::string. The error text is already set by tomar.
    if (!tomar(opcion, lector.opt_arg() != nullptr ? lector.opt_arg() : "", opciones, error)) return false;
  }
  // PERMUTE_ARGS has moved words that are not options to the end, where opt_ind now points.
  if (lector.opt_ind() < argc) {
    *error = std::string("unexpected word '") + argv[lector.opt_ind()] + "'";
    return false;
  }
  // One kind of port is enough. -f alone does not touch puertos, which still holds its default
  // 5700.
  if (opciones->puertos.empty() && opciones->puertos_fix.empty()) {
    *error = "no port to listen on";
    return false;
  }
  // Run last so that -A counts on either side of -a. The default address goes through the same
  // check.
  return direccion_valida(*opciones, error);
}
