// nubLog.h -- the process log: timestamped lines and byte dumps at levels,
// a daily file with a bounded history, and an optional writer thread.
#ifndef KOR_LIBNUB_NUBLOG_H
#define KOR_LIBNUB_NUBLOG_H

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <functional>
#include <list>
#include <mutex>
#include <string>

#include <ace/Task.h>
#include <ace/Time_Value.h>

#include "libnub-1.0/EntregaLog.h"

namespace NUB {

class nubLog : public ACE_Task<ACE_MT_SYNCH> {
 public:
  // What a new file starts with after a rotation, besides its date: the
  // build date and time and the settings listing. Whoever owns those texts
  // installs a provider; without one the texts are empty.
  struct Cabecera {
    std::string build_fecha;
    std::string build_hora;
    std::string parametros;
  };
  using ProveedorCabecera = std::function<Cabecera()>;

  // Source of the current time; tests install their own to move the date.
  using Reloj = EntregaLog::Reloj;

  // How long the log thread gathers lines before writing them.
  static constexpr std::chrono::milliseconds kReunir{2};

  // `modo` is the LOGBUF setting: 1..6; 0, negative and values above 6
  // count as 2. In modes 4 to 6 the callers format their lines and hand them
  // to the log thread, which writes them in batches gathered for up to
  // `reunir`; a level-0 line is on the file when its call returns.
  nubLog(int historico, int modo, std::chrono::milliseconds reunir = kReunir);
  ~nubLog() override;
  nubLog(const nubLog&) = delete;
  nubLog& operator=(const nubLog&) = delete;

  // Opens (or continues) the file at `ruta`; `raiz` is the root directory
  // ending in '/'. Returns 0 or -1.
  int abrelog(const char* ruta, const char* raiz);

  // Writes one formatted line when `nivel` <= the threshold.
  void log(int nivel, const char* formato, ...) ACE_GCC_FORMAT_ATTRIBUTE(printf, 3, 4);
  void glog_i(int nivel, const char* formato, va_list argumentos);

  // Dumps `largo` bytes in rows of 40 (hex, then characters unless
  // `solo_hex`; the characters translated from EBCDIC when `ebcdic`).
  // Callers test the level first, as for log().
  void volcar(int nivel, bool ebcdic, const void* datos, int largo, bool solo_hex = false);

  // Writes the closing line, stops the log thread and closes the file.
  // Idempotent; also run by the destructor.
  void cierralog();

  // Closes the file and opens it again by its name, for logrotate or an
  // operator who moved it away: what was written before stays in the file
  // moved, what comes after goes to the file now at ruta(). The writer of the
  // file (the log thread, or a caller under the lock) does it before its next
  // write, so no line is lost or written twice; the first such write is the
  // level-0 line "LOG REABIERTO (<motivo>)", written whatever the level. Call
  // from a thread, never from a signal handler.
  void reabrir(const char* motivo);

  int max_unumlog();
  void depurar_historico(const std::string& ruta);

  int nivel() const { return nivel_.load(std::memory_order_relaxed); }
  void set_nivel(int nivel) { nivel_.store(nivel, std::memory_order_relaxed); }

  void set_cabecera(ProveedorCabecera proveedor);
  // Only before abrelog(): the clock is read without a lock afterwards.
  void set_reloj(Reloj reloj);

  const std::string& ruta() const { return ruta_; }
  int tipo_buffer() const { return tipo_buffer_; }
  // The LOGBUF mode in force (1..6) and the rotated files kept: what the
  // settings asked for once out-of-range values took their defaults.
  int modo() const { return modo_; }
  int historico() const { return historico_; }
  bool con_thread() const { return con_thread_; }

  // The log thread's body.
  int svc() override;

 private:
  using Momento = MomentoLog;

  Momento ahora() const;
  static int fecha_de(const Momento& m);
  static std::string texto_fecha_hora(const Momento& m);
  std::string prefijo(const Momento& m, unsigned long hilo, const char* final) const;

  // Hand an entry to the log thread; false when the caller must write it
  // itself. An entry lost for want of memory is reported on standard error.
  bool entregar_linea(int nivel, unsigned long hilo, const char* texto, size_t largo);
  bool entregar_volcado(int nivel, unsigned long hilo, bool ebcdic, const unsigned char* datos, int largo,
                        bool solo_hex);
  static void perdida_por_memoria();

  void escribir(const char* texto, int nivel, const char* prefijo);
  void escribir_lote(const LoteLog& lote);
  // Appends the dump's lines, each after `prefijo`, to `destino`.
  void formatear_volcado(bool ebcdic, const unsigned char* datos, int largo, bool solo_hex,
                         const std::string& prefijo, std::string* destino) const;
  void rebobinar(const Momento& m);
  // Done by the file's writer when reabrir() asked for it.
  void reabrir_si_pedido();
  void dar_buffer(FILE* archivo);
  FILE* salida() const { return archivo_ != nullptr ? archivo_ : stderr; }

  std::atomic<int> nivel_{0};
  std::string ruta_;
  std::string base_;
  std::string raiz_;
  FILE* archivo_ = nullptr;
  int fecha_proceso_ = 0;
  int historico_;
  int tipo_buffer_;
  int modo_;
  bool con_thread_;
  std::atomic<bool> cerrado_{false};
  std::atomic<bool> reabrir_{false};  // set by reabrir(), taken by the file's writer
  std::mutex lock_;
  std::list<std::string> lista_historico_;
  Momento ultimo_{};
  char buffer_archivo_[8192];
  size_t tam_buffer_;
  int tipo_setvbuf_;
  Cabecera cabecera();

  std::mutex lock_cabecera_;
  ProveedorCabecera cabecera_;  // guarded by lock_cabecera_
  Reloj reloj_;
  EntregaLog entrega_;  // thread modes only
};

// Creates the log at <root>/log/<name>.<extension>, the root being the value
// of the environment variable `variable_raiz` ("tmp" when null; "/tmp" when
// the variable is unset). Returns null when the file cannot be opened.
nubLog* crear_log(const char* nombre, const char* extension, const char* variable_raiz, int historico,
                  int modo);

// Base of the classes that may trace into a log; none means no tracing.
class Logging {
 public:
  Logging() = default;
  virtual ~Logging() = default;

  // Replaces the log: "LOGGING ON..." goes to a log newly given to an object
  // that had none, "LOGGING OFF..." to the old one when it is taken away.
  void set_log(nubLog* log);
  nubLog* get_log() const { return log_; }

 protected:
  // True when a line of `nivel` would be written.
  bool traza(int nivel) const { return log_ != nullptr && nivel <= log_->nivel(); }

  nubLog* log_ = nullptr;
};

}  // namespace NUB

#endif  // KOR_LIBNUB_NUBLOG_H
