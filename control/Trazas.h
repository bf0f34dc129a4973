// Trazas.h -- the log lines of a task: written through the agent state's log
// when there is one and it takes the line's level, skipped otherwise.
#ifndef KOR_CONTROL_TRAZAS_H
#define KOR_CONTROL_TRAZAS_H

#include <ace/config-all.h>

#include "control/st_wrk.h"

// A base of the tasks: one null-safe place for what would otherwise be
// "if (log() != nullptr)" before every line. The state must outlive the
// object.
class Trazas {
 public:
  explicit Trazas(st_wrk& estado) : estado_(estado) {}
  virtual ~Trazas() = default;

  // One line at `nivel`, formatted only when the log takes it.
  void trazar(int nivel, const char* formato, ...) const ACE_GCC_FORMAT_ATTRIBUTE(printf, 3, 4);
  // True when a line or dump at `nivel` would be written.
  bool traza(int nivel) const { return estado_.log != nullptr && nivel <= estado_.log->nivel(); }
  // Dumps `n` bytes at `nivel` (characters translated from EBCDIC when
  // `ebcdic`); nothing for n <= 0 or a level the log does not take.
  void volcar(int nivel, bool ebcdic, const void* datos, int n) const;

  NUB::nubLog* log() const { return estado_.log; }
  st_wrk& estado() const { return estado_; }

 protected:
  st_wrk& estado_;
};

#endif  // KOR_CONTROL_TRAZAS_H
