// EntregaLog.h -- the hand-off between the threads that log and the log's own
// thread: lines already formatted, time stamp and prefix included, gathered
// in memory and taken by the log thread a batch at a time.
#ifndef KOR_LIBNUB_ENTREGALOG_H
#define KOR_LIBNUB_ENTREGALOG_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <ace/Time_Value.h>

namespace NUB {

// When a line was written: local time and milliseconds of one clock reading.
struct MomentoLog {
  struct tm local;
  int milisegundos;

  // The date as AAAAMMDD.
  int fecha() const { return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday; }
};

// What the log thread writes in one go: the bytes of consecutive lines, cut
// where the date of their stamps changes, since a rotation may fall between.
struct LoteLog {
  struct Tramo {
    size_t desde;        // offset in `texto` of the first line of this date
    MomentoLog momento;  // the stamp of that line
  };
  std::string texto;
  std::vector<Tramo> tramos;
  bool urgente = false;  // holds a line that must reach the file at once
  uint64_t hasta = 0;    // lines handed over up to the end of this batch

  // Empties the batch for reuse, keeping its memory unless a large dump
  // grew it far beyond the usual.
  void vaciar();
};

class EntregaLog {
 public:
  using Reloj = std::function<ACE_Time_Value()>;

  // `reloj` gives every stamp and must outlive the hand-off. A caller waits
  // while `tope` bytes or more are waiting (a line is taken whole, so the
  // batch may pass the cap by one line). The log thread gathers for up to
  // `reunir` after the first line of a batch, or until a large batch, a
  // waiting caller or an urgent line calls it.
  EntregaLog(const Reloj& reloj, size_t tope, std::chrono::milliseconds reunir);
  EntregaLog(const EntregaLog&) = delete;
  EntregaLog& operator=(const EntregaLog&) = delete;

  // Lines are taken from abrir() until cerrar().
  void abrir();
  void cerrar();

  // Appends one entry stamped now: `cuerpo(destino, prefijo)` appends the
  // entry's bytes to `destino`, `prefijo` (a std::string_view) being the
  // time and thread prefix ending in `final`. An urgent entry returns only
  // once the log thread has written it, and everything handed over before
  // it, and flushed the file.
  // Returns false, having done nothing, when the hand-off is not open: the
  // caller writes the entry itself then. What `cuerpo` throws (memory
  // exhaustion) leaves the batch as it was and reaches the caller.
  template <typename Cuerpo>
  bool entregar(unsigned long hilo, const char* final, bool urgente, Cuerpo&& cuerpo);

  // The log thread's side. tomar() waits for lines and swaps the waiting
  // batch with `*lote` (emptied first); false once closed and drained.
  // escrito() tells the callers that wait for `lote` that it is written.
  bool tomar(LoteLog* lote);
  void escrito(const LoteLog& lote);

 private:
  // Takes the lock, trying a while before sleeping on it: it is held for
  // a copy of a line, far shorter than a sleep and a wake-up.
  void tomar_lock(std::unique_lock<std::mutex>& lock);
  // Waits for room; false when the hand-off closed meanwhile.
  bool esperar_espacio(std::unique_lock<std::mutex>& lock);
  // A clock reading and the line prefix made of it. The moment and the
  // prefix are the calling thread's own, kept from its previous line: the
  // local time is converted again only when the second changes, the prefix
  // rewritten only when the millisecond does. They stay valid until the
  // thread's next stamp.
  struct Sello {
    ACE_Time_Value tiempo;
    const MomentoLog* momento;
    std::string_view prefijo;
  };
  void sellar(unsigned long hilo, const char* final, Sello* sello) const;
  void anotar_tramo(size_t desde, const MomentoLog& momento);
  void avisar(size_t antes, bool urgente);
  void esperar_escrito(std::unique_lock<std::mutex>& lock, uint64_t numero);

  const Reloj& reloj_;
  const size_t tope_;
  const size_t umbral_;  // a batch this large is taken without gathering further
  const std::chrono::milliseconds reunir_;

  std::mutex mutex_;
  std::condition_variable hay_lineas_;   // for the log thread
  std::condition_variable hay_espacio_;  // for callers over the cap
  std::condition_variable hay_escrito_;  // for callers of urgent lines
  // All guarded by mutex_:
  bool abierto_ = false;
  LoteLog pendiente_;
  uint64_t entregadas_ = 0;
  uint64_t escritas_ = 0;
  int esperan_espacio_ = 0;
  int esperan_escrito_ = 0;
  std::thread::id escritor_;
  ACE_Time_Value ultimo_sello_;
};

template <typename Cuerpo>
bool EntregaLog::entregar(unsigned long hilo, const char* final, bool urgente, Cuerpo&& cuerpo) {
  Sello sello;
  sellar(hilo, final, &sello);
  std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
  tomar_lock(lock);
  if (!esperar_espacio(lock)) return false;
  // A caller overtaken on its way here by one stamped later stamps its line
  // again: stamps follow the order of the lines, and a line of a new day
  // never precedes one of the day before.
  if (sello.tiempo < ultimo_sello_) sellar(hilo, final, &sello);
  ultimo_sello_ = sello.tiempo;
  const size_t antes = pendiente_.texto.size();
  const size_t tramos = pendiente_.tramos.size();
  try {
    anotar_tramo(antes, *sello.momento);
    cuerpo(pendiente_.texto, sello.prefijo);
  } catch (...) {
    // Out of memory: nothing of the entry stays in the batch.
    pendiente_.texto.resize(antes);
    pendiente_.tramos.resize(tramos);
    throw;
  }
  const uint64_t numero = ++entregadas_;
  avisar(antes, urgente);
  if (urgente) esperar_escrito(lock, numero);
  return true;
}

}  // namespace NUB

#endif  // KOR_LIBNUB_ENTREGALOG_H
