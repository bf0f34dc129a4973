// Revision.h -- what a configuration says that the agent would quietly get
// wrong: keys it does not know, a section it cannot find, roles and times it
// does not understand, connections that would not start or could not be
// found by their clients. The agent logs each finding at start-up; the
// configuration check prints them.
#ifndef KOR_CONTROL_REVISION_H
#define KOR_CONTROL_REVISION_H

#include <string>
#include <vector>

#include "control/Configuracion.h"

struct Hallazgo {
  // `grave`: the agent would not start, or would start and not serve (no
  // connection, or one whose clients cannot know its port). The others only
  // change what a setting means.
  bool grave;
  std::string texto;  // one line, without its prefix or newline
};

class Revision {
 public:
  // `cfg` must outlive this object; `seccion` is the agent's section.
  Revision(Configuracion& cfg, const std::string& seccion);
  Revision(const Revision&) = delete;
  Revision& operator=(const Revision&) = delete;

  // What the file itself says: run before the defaults are written, which
  // would hide a missing section.
  void revisar_archivo();

  // The settings once the defaults are in: roles, times, connections.
  void revisar_ajustes();

  // Adds a finding of the caller's own.
  void agregar(bool grave, const std::string& texto);

  const std::vector<Hallazgo>& hallazgos() const { return hallazgos_; }
  bool hay_graves() const;

  // The known key nearest to `clave` (per-connection keys with its number),
  // or the empty text when none is near enough to be a misspelling.
  static std::string clave_parecida(const std::string& clave);
  // Whether `clave` is a key the agent reads or lists.
  static bool clave_conocida(const std::string& clave);
  // STATUS_PORT as the live view reads it: a whole number 0..65535 (0: no
  // view) into *puerto; false for anything else, which serves no view.
  static bool puerto_vista(const std::string& texto, int* puerto);
  // The roles the agent knows for ROL and ROL_n.
  static bool rol_conocido(const std::string& rol);

 private:
  std::string leer(const std::string& clave);
  bool revisar_conexion(int n);

  Configuracion& cfg_;
  std::string seccion_;
  std::vector<Hallazgo> hallazgos_;
};

#endif  // KOR_CONTROL_REVISION_H
