// avisos_limitados.h -- log lines about events that a peer may repeat as
// fast as it likes (refused clients, failed accepts): each kind of line is
// written at most once per period, with the count of what it stands for.
//
// Neither class locks: each belongs to one thread (an acceptor's, the
// reactor's). Instants are the monotonic clock's (ahora_monotono()).
#ifndef KOR_SUPPORT_AVISOS_LIMITADOS_H
#define KOR_SUPPORT_AVISOS_LIMITADOS_H

#include <cstddef>
#include <map>
#include <string>

#include <ace/Time_Value.h>

// One kind of event.
class AvisoLimitado {
 public:
  explicit AvisoLimitado(const ACE_Time_Value& periodo = ACE_Time_Value(1)) : periodo_(periodo) {}

  // Counts one event at `ahora`. True when its line is due (the first
  // event, or the first one a period or more after the last line); *cuantos
  // is then the events counted since that line, this one included.
  bool contar(const ACE_Time_Value& ahora, int* cuantos);

 private:
  ACE_Time_Value periodo_;
  ACE_Time_Value ultimo_;
  bool escrito_ = false;
  int cuenta_ = 0;
};

// One kind of event per key (a client's address): each key's line at most
// once per period. Keys whose period has run out are forgotten, so what is
// kept never exceeds the keys seen within one period.
class AvisoPorClave {
 public:
  explicit AvisoPorClave(const ACE_Time_Value& periodo = ACE_Time_Value(1)) : periodo_(periodo) {}

  // An event of `clave` at `ahora`: true when its line is due.
  bool toca(const std::string& clave, const ACE_Time_Value& ahora);

  // Keys remembered now.
  size_t claves() const { return ultimos_.size(); }

 private:
  void olvidar_vencidas(const ACE_Time_Value& ahora);

  ACE_Time_Value periodo_;
  std::map<std::string, ACE_Time_Value> ultimos_;  // key -> instant of its last line
  size_t barrido_ = 64;                            // the size at which it is swept next
};

#endif  // KOR_SUPPORT_AVISOS_LIMITADOS_H
