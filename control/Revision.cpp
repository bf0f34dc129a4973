// Revision.cpp -- findings about a configuration.
#include "control/Revision.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include <ace/OS_NS_strings.h>

#include "control/Parametros.h"
#include "support/horario.h"
#include "support/utilidades.h"

namespace {

// Reads one section of the settings store and collects findings about it in hallazgos_. The work
// is split around the writing of the defaults: revisar_archivo judges the key names the file
// brought, and revisar_ajustes judges the values once the defaults are in. Unknown names are
// compared with the keys of Parametros::claves() plus two added here, and an edit distance picks
// the suggestion. The passes raise a grave finding in two cases: no connection would start, or a
// starting one has no PORTSOURCE_n. Callers can add to the same list through agregar.
const char* const kRoles[] = {"MCAS", "MCNG", "NGMC"};

// Keys the settings tables do not hold but the agent reads: the
// connection's role (per connection) and the service's dependencies.
const char kRolConexion[] = "ROL_";
const char kDependencias[] = "DEPENDENCIAS";

// toupper accepts only unsigned char values and EOF, so the cast keeps a byte above 0x7F from
// arriving as a negative number.
std::string mayusculas(std::string texto) {
  for (char& c : texto) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return texto;
}

// The name without its trailing connection number, and that number ("" when
// it has none).
void separar_numero(const std::string& clave, std::string* base, std::string* numero) {
  // Walks back over the final digits: "MAX_MSG_TARGET_2" gives "MAX_MSG_TARGET_" and "2", while a
  // name made of digits alone gives an empty base.
  size_t fin = clave.size();
  while (fin > 0 && std::isdigit(static_cast<unsigned char>(clave[fin - 1]))) --fin;
  *base = clave.substr(0, fin);
  *numero = clave.substr(fin);
}

// Counts the single-letter insertions, deletions and substitutions that turn one text into the
// other. "MCAS" against "MCSA" gives 2, because a swap costs two changes. Case counts as a
// difference, so callers pass upper case.
size_t distancia(const std::string& a, const std::string& b) {
  std::vector<size_t> fila(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) fila[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = fila[0];
    fila[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // One row serves for the whole table: at this point fila[j] still belongs to the previous
      // row and fila[j - 1] to the current one. The old value is saved before being overwritten
      // because it is the diagonal of the next column.
      const size_t arriba = fila[j];
      fila[j] = std::min({fila[j] + 1, fila[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = arriba;
    }
  }
  return fila[b.size()];
}

// Every key as it may be written: per-connection names end in "_".
std::vector<std::string> nombres_conocidos() {
  std::vector<std::string> nombres;
  for (const Parametros::Clave& c : Parametros::claves()) nombres.emplace_back(c.nombre);
  nombres.emplace_back(kRolConexion);
  nombres.emplace_back(kDependencias);
  return nombres;
}

bool es_por_conexion(const std::string& nombre) { return !nombre.empty() && nombre.back() == '_'; }

}  // namespace

Revision::Revision(Configuracion& cfg, const std::string& seccion) : cfg_(cfg), seccion_(seccion) {}

std::string Revision::leer(const std::string& clave) { return cfg_.get(seccion_.c_str(), clave.c_str()); }

void Revision::agregar(bool grave, const std::string& texto) { hallazgos_.push_back(Hallazgo{grave, texto}); }

// False for an empty list, so the answer means something only after the passes have run.
bool Revision::hay_graves() const {
  return std::any_of(hallazgos_.begin(), hallazgos_.end(), [](const Hallazgo& h) { return h.grave; });
}

bool Revision::clave_conocida(const std::string& clave) {
  std::string base;
  std::string numero;
  separar_numero(clave, &base, &numero);
  for (const std::string& nombre : nombres_conocidos()) {
    // A stem needs a number after it, with no upper limit: "PORTSOURCE_4" is known, a bare
    // "PORTSOURCE_" is not. Other names must match whole and in the same case.
    if (es_por_conexion(nombre) ? (!numero.empty() && base == nombre) : clave == nombre) return true;
  }
  return false;
}

std::string Revision::clave_parecida(const std::string& clave) {
  std::string base;
  std::string numero;
  separar_numero(mayusculas(clave), &base, &numero);
  // Upper case lets "debug" find DEBUG at distance 0, although clave_conocida rejects it.
  const std::string buscada = mayusculas(clave);
  std::string mejor;
  size_t mejor_distancia = std::string::npos;
  for (const std::string& nombre : nombres_conocidos()) {
    // The candidate borrows the key's own number, so the digits add nothing to the distance:
    // "PORTSOURC_2" is compared with "PORTSOURCE_2" and is 1 away. A key without a number is
    // compared as if for connection 1.
    const std::string candidata = es_por_conexion(nombre) ? nombre + (numero.empty() ? "1" : numero) : nombre;
    const size_t d = distancia(buscada, candidata);
    // Strictly less, so on a tie the name that comes first in table order stays.
    if (d < mejor_distancia) {
      mejor_distancia = d;
      mejor = candidata;
    }
  }
  // Near enough to be the same key mistyped: a letter or two, a few more in
  // a long name.
  const size_t tope = buscada.size() >= 12 ? 3 : 2;
  return mejor_distancia <= tope ? mejor : std::string();
}

bool Revision::rol_conocido(const std::string& rol) {
  // The match is exact, case included, which is why revisar_ajustes tries again in upper case to
  // word its suggestion.
  return std::any_of(std::begin(kRoles), std::end(kRoles), [&rol](const char* r) { return rol == r; });
}

bool Revision::puerto_vista(const std::string& texto, int* puerto) {
  // The five-character limit keeps atoi within int: "99999" converts and then fails the range
  // test, and "00080" gives 80. On failure *puerto is left as it was.
  if (texto.empty() || texto.size() > 5) return false;
  if (!std::all_of(texto.begin(), texto.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  const int valor = std::atoi(texto.c_str());
  if (valor > 65535) return false;
  *puerto = valor;
  return true;
}

void Revision::revisar_archivo() {
  const std::vector<std::string> claves = cfg_.get_names(seccion_.c_str());
  if (claves.empty()) {
    std::string otras;
    std::string parecida;
    for (const std::string& s : cfg_.secciones()) {
      // The store matches section names without regard to case, so a name that differs only in
      // case is the agent's own section and not an alternative to it.
      if (ACE_OS::strcasecmp(s.c_str(), seccion_.c_str()) == 0) continue;
      otras += (otras.empty() ? "[" : ", [") + s + "]";
      // The first section within two changes wins, in the heap's order, and the message then names
      // it instead of listing the others.
      if (parecida.empty() && distancia(mayusculas(s), mayusculas(seccion_)) <= 2) parecida = s;
    }
    std::string texto = "el archivo no tiene la seccion [" + seccion_ + "]";
    if (!parecida.empty()) {
      texto += " (quiso decir [" + seccion_ + "] en lugar de [" + parecida + "]?)";
    } else if (!otras.empty()) {
      texto += " (tiene " + otras + ", que el agente no lee)";
    }
    agregar(false, texto + "; todos los ajustes toman su valor por defecto");
    return;
  }
  for (const std::string& clave : claves) {
    if (clave_conocida(clave)) {
      std::string base;
      std::string numero;
      separar_numero(clave, &base, &numero);
      if (base == "IPSOURCE_" && numero != "1") {
        agregar(false, clave + " no se usa: todas las conexiones escuchan en IPSOURCE_1");
      }
      continue;
    }
    const std::string parecida = clave_parecida(clave);
    std::string texto = "clave desconocida " + clave + " en [" + seccion_ + "], no se usa";
    if (!parecida.empty()) texto += " (quiso decir " + parecida + "?)";
    agregar(false, texto);
  }
}

void Revision::revisar_ajustes() {
  const std::string rol = leer("ROL");
  if (!rol_conocido(rol)) {
    agregar(false, "ROL=" + rol + " no es un rol conocido (MCAS, MCNG o NGMC)" +
                       (rol_conocido(mayusculas(rol)) ? "; quiso decir " + mayusculas(rol) + "?" : std::string()));
  }
  // ROL_n has no default, so only the ones actually set turn up here. "ROL_2" splits into "ROL_"
  // and "2"; plain ROL has a different base and is passed over.
  for (const std::string& clave : cfg_.get_names(seccion_.c_str())) {
    std::string base;
    std::string numero;
    separar_numero(clave, &base, &numero);
    if (base != kRolConexion || numero.empty()) continue;
    const std::string valor = leer(clave);
    if (valor == "MCAS") continue;
    // Only MCAS marks a connection; any other value leaves it unmarked, which
    // a misspelt MCAS does without a word.
    if (rol_conocido(valor)) continue;
    agregar(false, clave + "=" + valor + " no es un rol conocido (MCAS, MCNG o NGMC): la conexion " + numero +
                       " no es MCAS" +
                       (mayusculas(valor) == "MCAS" ? "; quiso decir MCAS?" : std::string()));
  }
  // Each time key is paired with its own fallback so that the message can show the hour used
  // instead.
  const struct {
    const char* clave;
    int defecto;
  } kHoras[] = {{"STARTTIME", Horario::kDesdeDefecto}, {"ENDTIME", Horario::kHastaDefecto}};
  for (const auto& h : kHoras) {
    const std::string valor = leer(h.clave);
    if (hora_valida(valor)) continue;
    agregar(false, std::string(h.clave) + "=" + valor + " no es una hora HH:MM:SS; se usa " +
                       texto_de_hora(h.defecto));
  }
  int puerto = 0;
  const std::string vista = leer("STATUS_PORT");
  // A missing STATUS_PORT reads as "0", which is accepted, so leaving it out gives no finding.
  // Only the verdict matters here, not the number.
  if (!puerto_vista(vista, &puerto)) {
    agregar(false, "STATUS_PORT=" + vista + " no es un puerto (0 a 65535): no se sirve la vista en vivo");
  }
  const int conexiones = cfg_.get_int(seccion_.c_str(), "CONEXIONES");
  int iniciadas = 0;
  // With CONEXIONES=5 and nothing set for 4 and 5, those two are reported for lacking
  // ROLINTERNO_n, because defaults stop at connection 3.
  for (int n = 1; n <= conexiones; ++n) {
    if (revisar_conexion(n)) ++iniciadas;
  }
  // A negative CONEXIONES skips the loop and ends here too.
  if (iniciadas == 0) agregar(true, "ninguna conexion se inicia: el agente no atenderia a ningun cliente");
}

// The same tests the control task makes before it starts a connection, and
// the listening port its clients must know. True when it would start.
bool Revision::revisar_conexion(int n) {
  const std::string sufijo = std::to_string(n);
  const std::string conexion = "conexion " + sufijo;
  const std::string rol = leer("ROLINTERNO_" + sufijo);
  // Tested before the G rule so that a missing key gets a message of its own.
  if (rol == "0") {
    agregar(false, conexion + " no se inicia: falta ROLINTERNO_" + sufijo + " (G para iniciarla)");
    return false;
  }
  // Only the first letter decides, so "G" and "GX" both pass.
  if (rol.empty() || rol[0] != 'G') {
    agregar(false, conexion + " no se inicia: ROLINTERNO_" + sufijo + "=" + rol + " no empieza con G");
    return false;
  }
  const std::string tipo = leer("TYPESOURCE_" + sufijo);
  // A missing TYPESOURCE_n reads as "0" and counts as kind 0, so a connection above 3 can start
  // without it.
  const int clase = std::atoi(tipo.c_str());
  if (clase != 0 && clase != 1) {
    agregar(false, conexion + " no se inicia: TYPESOURCE_" + sufijo + "=" + tipo +
                       " no es 0 (estandar) ni 1 (FIX)");
    return false;
  }
  // Grave, yet the connection still counts as started, so this finding does not by itself bring on
  // the one about no connection starting.
  if (leer("PORTSOURCE_" + sufijo) == "0") {
    agregar(true, conexion + " sin PORTSOURCE_" + sufijo +
                      ": escucharia en un puerto que elige el sistema, que sus clientes no conocen");
  }
  return true;
}
