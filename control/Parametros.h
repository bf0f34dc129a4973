// Parametros.h -- the agent's settings: the defaults written into the store
// before any task reads it, the listing that the log shows at start and at
// the top of every new file, and the site secrets checked at start-up.
#ifndef KOR_CONTROL_PARAMETROS_H
#define KOR_CONTROL_PARAMETROS_H

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "control/Configuracion.h"
#include "control/st_wrk.h"
#include "libnub-1.0/nubLog.h"

class Parametros {
 public:
  // The site default host address written for IP_KOR_1..3 (set by the build).
  static const char kHostDefecto[];
  // The default of MAX_CLIENTES_FIX, the clients a Fix-kind connection
  // serves at once; also what a value below 1 means.
  static constexpr int kMaxClientesFix = 100;

  // `cfg` must outlive this object; `seccion` is the agent's section.
  Parametros(Configuracion& cfg, const std::string& seccion);
  Parametros(const Parametros&) = delete;
  Parametros& operator=(const Parametros&) = delete;

  // Writes the default of every missing setting into the store, creating the
  // section when it has no values. A setting that reads "0" counts as
  // missing. Per-connection defaults are written for connections 1 to 3 only.
  void escribir_defectos();

  // Checks PREFIJO_CLAVE and VECTOR_AES (run after escribir_defectos): a
  // malformed one is reported to `log` (may be null) at level 0 by its key
  // alone and replaced by its default in the store. Installs the vector for
  // every cipher of the process and returns the prefix to derive keys with.
  // Neither value is ever written to the log.
  std::string aplicar_secretos(NUB::nubLog* log);

  // The listing shows `valor` for `clave` rather than what the store holds:
  // for the settings read before the defaults are written (DEBUG, VLOG,
  // LOGBUF), whose value in force is the log's.
  void fijar_en_vigor(const std::string& clave, const std::string& valor);

  // The effective settings as one text, for the log: the values in force
  // (STARTTIME and ENDTIME as the window uses them). The secrets are not in
  // it. It never exceeds `maximo` - 1 characters: an entry that does not fit
  // is left out with every entry after it, so the text ends on a whole entry.
  std::string listado(const std::string& verinfo, size_t maximo = st_wrk::kParametros);

  // A key-derivation prefix is 9 printable ASCII characters.
  static bool prefijo_valido(const std::string& prefijo);

  // A key of the settings tables: its name (a per-connection name ends in
  // "_", the connection number follows it) and the default the defaults
  // tables write for it; null when they give none (no default, or one
  // written by a rule of its own, as for IP_KOR_n).
  struct Clave {
    const char* nombre;
    const char* defecto;
  };
  // Every key the defaults step writes or the listing shows, and the two
  // secrets (without their values), each once, in table order.
  static std::vector<Clave> claves();

 private:
  void defecto(const std::string& clave, const char* valor);
  void defecto(const char* base, int n, const char* valor);
  void defectos_conexion(int n);
  void regla_ip_kor(int n);
  std::string leer(const std::string& clave);
  std::string en_vigor(const std::string& clave);

  Configuracion& cfg_;
  std::string seccion_;
  std::map<std::string, std::string> en_vigor_;
};

#endif  // KOR_CONTROL_PARAMETROS_H
