// horario.h -- the daily trading window: whether a time of day lies inside
// it and how long until it opens, for a window within one day or across
// midnight.
#ifndef KOR_SUPPORT_HORARIO_H
#define KOR_SUPPORT_HORARIO_H

class Configuracion;

// Times are seconds since local midnight (0 to 86399). A window whose start
// is later than its end runs across midnight: from its start to the end of
// the day, and from midnight to its end. Every task that looks at the
// window asks one of these, so the wait, the close and the sleep of the
// Fix kind agree.
class Horario {
 public:
  static constexpr int kDesdeDefecto = 28800;  // 08:00:00
  static constexpr int kHastaDefecto = 72000;  // 20:00:00
  static constexpr long kDia = 86400;

  Horario(int desde, int hasta) : desde_(desde), hasta_(hasta) {}

  // STARTTIME and ENDTIME of `seccion` (HH:MM:SS); a text that does not
  // split into three parts at ':' gives its default.
  static Horario leer(Configuracion& cfg, const char* seccion);

  int desde() const { return desde_; }
  int hasta() const { return hasta_; }

  // Start and end are the same second: a window with no length, which the
  // agent refuses at start-up.
  bool vacio() const { return desde_ == hasta_; }

  // True when `ahora` lies inside the window, both ends included.
  bool abierto(long ahora) const {
    if (desde_ <= hasta_) return desde_ <= ahora && ahora <= hasta_;
    return ahora >= desde_ || ahora <= hasta_;
  }

  // Seconds from `ahora` to the window's next start: later today, or
  // tomorrow when today's start has passed (0 at the start itself).
  long hasta_apertura(long ahora) const { return desde_ >= ahora ? desde_ - ahora : desde_ - ahora + kDia; }

 private:
  int desde_;
  int hasta_;
};

#endif  // KOR_SUPPORT_HORARIO_H
