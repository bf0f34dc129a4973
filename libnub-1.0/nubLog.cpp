// nubLog.cpp -- the process log.
#include "libnub-1.0/nubLog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include <ace/Dirent.h>
#include <ace/OS_NS_stdio.h>
#include <ace/OS_NS_sys_stat.h>
#include <ace/OS_NS_sys_time.h>
#include <ace/OS_NS_time.h>
#include <ace/OS_NS_unistd.h>

#include "libnub-1.0/FormatoLog.h"
#include "platform/archivos.h"
#include "platform/errores.h"
#include "support/utilidades.h"

namespace NUB {
namespace {

// Keeps a process's log file, rotated by date. Callers format their own lines; modes 1 to 3 write
// them under lock_, while modes 4 to 6 hand them to one log thread, which writes them in batches,
// and fall back to the direct path when the hand-off is closed. abrelog recovers the file's date
// and starts the thread, svc empties the hand-off, and cierralog stops the thread before closing
// the file. The date in fecha_proceso_ ties it together: a line stamped with another date makes
// rebobinar move the file aside and begin a new one.
const char kMarcaFecha[] = "***    FECHA DE PROCESO";
const size_t kMaxTexto = 6000;  // formatting buffer: at most 5999 characters
const int kFila = 40;
// What the callers may have waiting for the log thread before they wait: in
// mode 4 one line at a time, each caller waiting until the thread has taken
// the line before; in modes 5 and 6 up to 384000 bytes.
const size_t kMarcaAgua = 384000;
const char kHexa[] = "0123456789ABCDEF";

// Modes outside 1 to 6 count as 2.
int modo_efectivo(int modo) { return (modo < 1 || modo > 6) ? 2 : modo; }

size_t tope_entrega(int modo) { return modo_efectivo(modo) == 4 ? 1 : kMarcaAgua; }

bool imprimible(unsigned char c) { return c >= 0x20 && c < 0x7F; }

// Appends `texto` as one line: a newline is added when it has none.
void agregar_linea(std::string* destino, std::string_view prefijo, const char* texto, size_t largo) {
  destino->append(prefijo);
  destino->append(texto, largo);
  // The test for an empty text comes first because there is no last character to look at.
  if (largo == 0 || texto[largo - 1] != '\n') destino->push_back('\n');
}

}  // namespace

nubLog::nubLog(int historico, int modo, std::chrono::milliseconds reunir)
    : historico_(historico),
      reloj_([] { return ACE_OS::gettimeofday(); }),
      entrega_(reloj_, tope_entrega(modo), reunir) {
  const int m = modo_efectivo(modo);
  modo_ = m;
  con_thread_ = m >= 4;
  // Modes 4 to 6 repeat the buffering of 1 to 3 with the thread added. Modes 1 and 4 are
  // unbuffered, 3 and 6 leave flushing to a full 8192-byte buffer, and the rest keep type 2, which
  // the writing methods flush after each entry or batch.
  switch (m) {
    case 1:
    case 4:
      tipo_buffer_ = m;
      tam_buffer_ = 0;
      tipo_setvbuf_ = _IONBF;
      break;
    case 3:
    case 6:
      tipo_buffer_ = 3;
      tam_buffer_ = 8192;
      tipo_setvbuf_ = _IOFBF;
      break;
    default:
      tipo_buffer_ = 2;
      tam_buffer_ = 512;
      tipo_setvbuf_ = _IOFBF;
      break;
  }
}

// After an explicit cierralog() the flag cerrado_ is set, and this call only writes its traces.
nubLog::~nubLog() { cierralog(); }

void nubLog::set_cabecera(ProveedorCabecera proveedor) {
  std::lock_guard<std::mutex> guard(lock_cabecera_);
  cabecera_ = std::move(proveedor);
}

// The provider runs with lock_cabecera_ held, so it must not call set_cabecera.
nubLog::Cabecera nubLog::cabecera() {
  std::lock_guard<std::mutex> guard(lock_cabecera_);
  return cabecera_ ? cabecera_() : Cabecera{};
}

// The hand-off refers to reloj_ itself, so the new clock stamps its lines too. No lock protects
// the change: set the clock before other threads log.
void nubLog::set_reloj(Reloj reloj) { reloj_ = std::move(reloj); }

nubLog::Momento nubLog::ahora() const {
  const ACE_Time_Value tv = reloj_();
  const time_t segundos = tv.sec();
  Momento m;
  hora_local(segundos, &m.local);
  m.milisegundos = static_cast<int>(tv.usec() / 1000);
  return m;
}

int nubLog::fecha_de(const Momento& m) { return m.fecha(); }

std::string nubLog::texto_fecha_hora(const Momento& m) {
  char texto[32];
  ACE_OS::snprintf(texto, sizeof texto, "%.2d/%.2d/%.4d-%.2d:%.2d:%.2d", m.local.tm_mday, m.local.tm_mon + 1,
                   m.local.tm_year + 1900, m.local.tm_hour, m.local.tm_min, m.local.tm_sec);
  return texto;
}

// For 09:05:07 and 42 ms on thread 1234 with final "=>" this gives "090507.042:(1234)=>".
std::string nubLog::prefijo(const Momento& m, unsigned long hilo, const char* final) const {
  char texto[64];
  ACE_OS::snprintf(texto, sizeof texto, "%.2d%.2d%.2d.%.3d:(%lu)%s", m.local.tm_hour, m.local.tm_min,
                   m.local.tm_sec, m.milisegundos, hilo, final);
  return texto;
}

// setvbuf has to come before any other operation on the stream, so this is called right after each
// opening. The stream then uses buffer_archivo_ until it is closed, which is why the old stream is
// closed before a new one gets the buffer.
void nubLog::dar_buffer(FILE* archivo) {
  const int rc = tipo_setvbuf_ == _IONBF ? std::setvbuf(archivo, nullptr, _IONBF, 0)
                                         : std::setvbuf(archivo, buffer_archivo_, tipo_setvbuf_, tam_buffer_);
  if (rc != 0) std::fprintf(stderr, "problemas en setbuf!!!\n");
}

// The log belongs to the caller, who deletes it; null means that it could not be opened.
nubLog* crear_log(const char* nombre, const char* extension, const char* variable_raiz, int historico,
                  int modo) {
  nubLog* log = new nubLog(historico, modo);
  std::fprintf(stderr, "MODO=%d\n", log->tipo_buffer());

  std::string raiz = variable_entorno_s(variable_raiz != nullptr ? variable_raiz : "tmp", "/tmp");
  // The result is ignored because the directory usually exists; a real problem shows when the log
  // is opened.
  ACE_OS::mkdir(raiz.c_str());
  std::replace(raiz.begin(), raiz.end(), '\\', '/');
  // A root with or without a final slash gives the same path: "/tmp" and "/tmp/" both lead to
  // "/tmp/log/".
  if (!raiz.empty() && raiz.back() == '/') raiz.pop_back();
  raiz += '/';

  plataforma::crear_carpeta_privada((raiz + "log").c_str());
  std::string ruta = raiz + "log/" + nombre_archivo(nombre != nullptr ? nombre : "");
  if (extension != nullptr && *extension != '\0') {
    ruta += '.';
    ruta += extension;
  }
  std::fprintf(stderr, "A abrir %s, %s\n", ruta.c_str(), raiz.c_str());

  if (log->abrelog(ruta.c_str(), raiz.c_str()) == -1) {
    // The destructor closes whatever abrelog had opened before it failed.
    delete log;
    return nullptr;
  }
  return log;
}

int nubLog::abrelog(const char* ruta, const char* raiz) {
  fecha_proceso_ = 0;
  raiz_ = raiz;
  cerrado_ = false;

  // The date is read from the existing file before new header lines are appended. The first marker
  // found decides, and a file without one leaves the date at 0.
  if (FILE* previo = ACE_OS::fopen(ruta, "r")) {
    char linea[260];
    const size_t largo_marca = std::strlen(kMarcaFecha);
    while (leer_linea(linea, sizeof linea, previo) != -1) {
      if (std::strncmp(linea, kMarcaFecha, largo_marca) != 0) continue;
      // The line must hold the marker, one space and the ten characters of the date before it is
      // parsed.
      if (std::strlen(linea) >= largo_marca + 1 + 10) {
        fecha_proceso_ = fecha_a_entero("AAAAMMDD", "DD/MM/AAAA", linea + largo_marca + 1);
      }
      break;
    }
    std::fclose(previo);
  }

  FILE* archivo = plataforma::abrir_archivo_privado(ruta, "a+");
  if (archivo == nullptr) {
    const std::string error = texto_errno_s();
    std::fprintf(stderr, "NO SE PUDO ABRIR LOG %s\n", ruta);
    std::fprintf(stderr, "ERROR=%s\n", error.c_str());
    return -1;
  }
  dar_buffer(archivo);

  const Momento m = ahora();
  std::fprintf(archivo, "*** INICIO(%s) ***\n", ruta);
  std::fprintf(archivo, "*** INICIO(%s) - %s ***\n", ruta, texto_fecha_hora(m).c_str());

  ruta_ = ruta;
  base_ = nombre_archivo(ruta);
  char texto_fecha[16];
  // A file without a date takes today's. Otherwise the older date is kept, so that the first line
  // written today rotates the file.
  if (fecha_proceso_ == 0) {
    fecha_proceso_ = fecha_de(m);
    ACE_OS::snprintf(texto_fecha, sizeof texto_fecha, "%.2d/%.2d/%.4d", m.local.tm_mday, m.local.tm_mon + 1,
                     m.local.tm_year + 1900);
  } else {
    // The date is a number in year, month, day order: 20240131 splits into 31, 1 and 2024.
    ACE_OS::snprintf(texto_fecha, sizeof texto_fecha, "%.2d/%.2d/%.4d", fecha_proceso_ % 100,
                     (fecha_proceso_ / 100) % 100, fecha_proceso_ / 10000);
  }
  std::fprintf(archivo, "%s %10.10s    ***\n", kMarcaFecha, texto_fecha);
  std::fflush(archivo);

  archivo_ = archivo;
  if (max_unumlog() == -1) return -1;

  // The hand-off opens before the thread starts; otherwise tomar() could find it closed and the
  // thread would end at once.
  if (con_thread_) entrega_.abrir();
  if (con_thread_ && activate(THR_NEW_LWP | THR_JOINABLE, 1) == -1) {
    entrega_.cerrar();
    std::fprintf(stderr, "falla activate\n");
    std::fprintf(archivo_, "falla activate***\n");
    return -1;
  }
  std::fprintf(stderr, "(%d)nubLog::abrelog => FIN\n", plataforma::numero_proceso());
  return 0;
}

// Rebuilds the list of rotated files from the directory, pruning it on the way. Returns how many
// were found, or -1 when the directory cannot be read.
int nubLog::max_unumlog() {
  lista_historico_.clear();
  const std::string directorio = raiz_ + "log";
  ACE_Dirent dir;
  if (dir.open(directorio.c_str()) == -1) return -1;

  std::vector<std::string> nombres;
  for (ACE_DIRENT* entrada = dir.read(); entrada != nullptr; entrada = dir.read()) {
    const std::string nombre = entrada->d_name;
    const std::string::size_type punto = nombre.rfind('.');
    // Rotated files end in a dot and eight digits, the suffix rebobinar gives them.
    if (punto == std::string::npos || nombre.size() - punto - 1 != 8) continue;
    if (!std::all_of(nombre.begin() + punto + 1, nombre.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    nombres.push_back(nombre);
  }
  dir.close();
  // Dates written year first sort as text in time order, so the files of one log enter the list
  // oldest first, as depurar_historico needs.
  std::sort(nombres.begin(), nombres.end());

  int cuenta = 0;
  for (const std::string& nombre : nombres) {
    if (nombre.compare(0, base_.size(), base_) != 0) continue;
    const std::string ruta = directorio + "/" + nombre;
    depurar_historico(ruta);
    std::fprintf(stderr, "nubLog::max_unumlog()=>%s PID=%d\n", ruta.c_str(), plataforma::numero_proceso());
    ++cuenta;
  }
  return cuenta;
}

// Adds a file at the end of the list and deletes from the front until historico_ remain. With a
// limit of 3, a fourth file causes one attempt, on the oldest.
void nubLog::depurar_historico(const std::string& ruta) {
  lista_historico_.push_back(ruta);
  if (static_cast<int>(lista_historico_.size()) <= historico_) return;
  int intentos = static_cast<int>(lista_historico_.size()) - historico_;
  // Each call tries as many files as there are in excess. One that cannot be deleted stays listed
  // and is tried again next time: with a limit of 3 and one such file left over, the next rotation
  // makes five entries and two attempts.
  for (auto it = lista_historico_.begin(); intentos > 0 && it != lista_historico_.end(); --intentos) {
    if (ACE_OS::unlink(it->c_str()) == 0) {
      it = lista_historico_.erase(it);
      continue;
    }
    const std::string error = texto_errno_s();
    std::fprintf(salida(), "PROBLEMAS DEPURANDO HISTORICO (SE IGNORA)=>NO ES POSIBLE BORRAR (%s) %s\n",
                 it->c_str(), error.c_str());
    ++it;
  }
}

void nubLog::log(int nivel, const char* formato, ...) {
  // Higher numbers mean more detail. The relaxed read is enough because the level guards no other
  // data.
  if (nivel > nivel_.load(std::memory_order_relaxed)) return;
  va_list argumentos;
  va_start(argumentos, formato);
  glog_i(nivel, formato, argumentos);
  va_end(argumentos);
}

void nubLog::glog_i(int nivel, const char* formato, va_list argumentos) {
  char texto[kMaxTexto];
  // Formatting happens on the caller's stack before any lock is taken, so slow formatting does not
  // hold up other threads.
  const size_t largo = formatear_linea(texto, sizeof texto, formato, argumentos);
  const unsigned long hilo = plataforma::numero_hilo();
  // False means the hand-off is closed, and the line is then written directly below.
  if (con_thread_ && entregar_linea(nivel, hilo, texto, largo)) return;

  const Momento m = ahora();
  std::lock_guard<std::mutex> guard(lock_);
  escribir(texto, nivel, prefijo(m, hilo, "==>").c_str());
}

void nubLog::volcar(int nivel, bool ebcdic, const void* datos, int largo, bool solo_hex) {
  if (datos == nullptr || largo <= 0) return;
  const unsigned char* bytes = static_cast<const unsigned char*>(datos);
  const unsigned long hilo = plataforma::numero_hilo();
  if (con_thread_ && entregar_volcado(nivel, hilo, ebcdic, bytes, largo, solo_hex)) return;

  const Momento m = ahora();
  std::string lineas;
  formatear_volcado(ebcdic, bytes, largo, solo_hex, prefijo(m, hilo, "==>"), &lineas);
  // The whole dump is laid out beforehand and written in one call under the lock, so lines of
  // other threads cannot fall between its rows.
  std::lock_guard<std::mutex> guard(lock_);
  FILE* destino = salida();
  std::fwrite(lineas.data(), 1, lineas.size(), destino);
  if (nivel == 0 || tipo_buffer_ == 2) std::fflush(destino);
}

bool nubLog::entregar_linea(int nivel, unsigned long hilo, const char* texto, size_t largo) {
  try {
    // Level 0 is urgent: the call returns once the log thread has written and flushed the line.
    return entrega_.entregar(hilo, "=>", nivel == 0, [&](std::string& destino, std::string_view prefijo) {
      agregar_linea(&destino, prefijo, texto, largo);
    });
  } catch (const std::bad_alloc&) {
    perdida_por_memoria();
    // The entry is lost but counts as dealt with, so the caller does not go on to the direct path.
    return true;
  }
}

bool nubLog::entregar_volcado(int nivel, unsigned long hilo, bool ebcdic, const unsigned char* datos,
                              int largo, bool solo_hex) {
  try {
    // The rows are laid out here, without their prefix, which is only known
    // under the hand-off's lock.
    std::string filas;
    formatear_volcado(ebcdic, datos, largo, solo_hex, std::string(), &filas);
    return entrega_.entregar(hilo, "th=>", nivel == 0,
                             [&filas](std::string& destino, std::string_view prefijo) {
                               // Every row ends in a newline, so find() always succeeds. Each row
                               // gets the same prefix, and the whole dump is one entry of the
                               // hand-off.
                               for (size_t desde = 0; desde < filas.size();) {
                                 const size_t fin = filas.find('\n', desde);
                                 destino.append(prefijo);
                                 destino.append(filas, desde, fin - desde + 1);
                                 desde = fin + 1;
                               }
                             });
  } catch (const std::bad_alloc&) {
    perdida_por_memoria();
    return true;
  }
}

void nubLog::perdida_por_memoria() {
  std::fprintf(stderr, "glog_i PID=%d .. ERROR EN PUTQ %s\n", plataforma::numero_proceso(), "bad_alloc");
}

// The caller holds lock_. A pending reopening and a change of date are handled before the line is
// written, so that it goes to the right file.
void nubLog::escribir(const char* texto, int nivel, const char* prefijo) {
  if (reabrir_.load(std::memory_order_relaxed)) reabrir_si_pedido();
  // This reading, made under the lock, decides the rotation; the prefix carries the caller's
  // earlier one.
  const Momento m = ahora();
  ultimo_ = m;
  if (fecha_proceso_ != fecha_de(m)) rebobinar(m);
  FILE* destino = salida();
  const size_t largo = std::strlen(texto);
  std::fputs(prefijo, destino);
  std::fputs(texto, destino);
  if (largo == 0 || texto[largo - 1] != '\n') std::fputc('\n', destino);
  if (nivel == 0 || tipo_buffer_ == 2) std::fflush(destino);
}

// Runs on the log thread and must not take lock_: cierralog holds it while waiting for this thread
// to end, and the two would block each other.
void nubLog::escribir_lote(const LoteLog& lote) {
  if (reabrir_.load(std::memory_order_relaxed)) reabrir_si_pedido();
  for (size_t i = 0; i < lote.tramos.size(); ++i) {
    const LoteLog::Tramo& tramo = lote.tramos[i];
    // A piece ends where the next begins: with pieces at 0 and 500 in a text of 800 bytes, the
    // first has 500 bytes and the last 300.
    const size_t fin = i + 1 < lote.tramos.size() ? lote.tramos[i + 1].desde : lote.texto.size();
    ultimo_ = tramo.momento;
    // The stamp decides the file: a line of the day before goes to that
    // day's file even when written after midnight.
    if (fecha_proceso_ != fecha_de(tramo.momento)) rebobinar(tramo.momento);
    std::fwrite(lote.texto.data() + tramo.desde, 1, fin - tramo.desde, salida());
  }
  // One flush covers the batch: pieces that went to a file rotated on the way were flushed when
  // rebobinar closed it.
  if (lote.urgente || tipo_buffer_ == 2) std::fflush(salida());
}

void nubLog::formatear_volcado(bool ebcdic, const unsigned char* datos, int largo, bool solo_hex,
                               const std::string& prefijo, std::string* destino) const {
  // Lays out one block in rows of 40 bytes. A full row equal to the one last printed is only
  // counted, and the count is reported before the next different row or at the end of the block.
  auto filas = [&](const unsigned char* desde, int n) {
    const unsigned char* anterior = nullptr;
    int repetidas = 0;
    auto informar_repetidas = [&] {
      if (repetidas == 0) return;
      char linea[96];
      ACE_OS::snprintf(linea, sizeof linea, "                    *** ultima linea se repite %d %s ***\n",
                       repetidas + 1, "veces");
      (*destino += prefijo) += linea;
      repetidas = 0;
    };
    for (int inicio = 0; inicio < n; inicio += kFila) {
      const int en_fila = std::min(kFila, n - inicio);
      const unsigned char* fila = desde + inicio;
      if (en_fila == kFila && anterior != nullptr && std::memcmp(fila, anterior, kFila) == 0) {
        ++repetidas;
        continue;
      }
      informar_repetidas();
      *destino += prefijo;
      for (int i = 0; i < en_fila; ++i) {
        destino->push_back(kHexa[fila[i] >> 4]);
        destino->push_back(kHexa[fila[i] & 0x0F]);
      }
      destino->push_back('\n');
      if (!solo_hex) {
        *destino += prefijo;
        for (int i = 0; i < en_fila; ++i) {
          const unsigned char c = ebcdic ? ebcdic_a_ascii(fila[i]) : fila[i];
          // A space before each character places it under the second of its two hex digits.
          destino->push_back(' ');
          destino->push_back(imprimible(c) ? static_cast<char>(c) : '.');
        }
        destino->push_back('\n');
      }
      anterior = fila;
    }
    informar_repetidas();
  };

  // At levels up to 90 a long dump shows only its ends: of 1000 bytes the first 80 and the last 80
  // are printed and 840 are reported as cut. Each end is its own block, so rows are not compared
  // across the gap.
  if (largo > 300 && nivel_.load(std::memory_order_relaxed) <= 90) {
    filas(datos, 80);
    char linea[64];
    ACE_OS::snprintf(linea, sizeof linea, "             ***     Truncados (%d)     ***\n", largo - 160);
    (*destino += prefijo) += linea;
    filas(datos + largo - 80, 80);
  } else {
    filas(datos, largo);
  }
}

// Closes the current file, moves it to a name with its own date, opens a new one and writes the
// header that abrelog reads back. The caller must be the only one writing: it holds lock_ or is
// the log thread.
void nubLog::rebobinar(const Momento& m) {
  if (archivo_ == nullptr) return;
  const std::string cuando = texto_fecha_hora(m);
  if (historico_ != 0) std::fprintf(archivo_, "*** REBOBINADO - %s ***\n", cuando.c_str());

  // Closing writes what is still buffered, so a full disk can show up here.
  if (std::fclose(archivo_) != 0) {
    // The stream is gone either way; keep writing to the same file with the
    // old date, so that the rotation is tried again at the next line.
    const std::string error = texto_errno_s();
    archivo_ = plataforma::abrir_archivo_privado(ruta_.c_str(), "a");
    if (archivo_ != nullptr) dar_buffer(archivo_);
    std::fprintf(salida(), "*** ERROR EN REBOBINADO [%s] ==>  CONTINUA MISMO ARCHIVO ***\n", error.c_str());
    return;
  }
  archivo_ = nullptr;

  char nuevo[1024];
  // The name uses the date of the lines already in the file, so fecha_proceso_ may change only
  // after the move: "x.log" with 20240131 becomes "x.log.20240131".
  ACE_OS::snprintf(nuevo, sizeof nuevo, "%s.%08d", ruta_.c_str(), fecha_proceso_);
  int error_mover = 0;
  if (historico_ != 0) {
    error_mover = plataforma::mover_reemplazando(ruta_.c_str(), nuevo);
    if (error_mover == 0) {
      depurar_historico(nuevo);
      archivo_ = plataforma::abrir_archivo_privado(ruta_.c_str(), "w+");
    } else {
      std::fprintf(stderr, "ERROR: ejecutando comando de rebobinado %s [%s]\n", cuando.c_str(),
                   ACE_OS::strerror(error_mover));
      // The old file is still in place, so it is opened for appending and its lines are kept.
      archivo_ = plataforma::abrir_archivo_privado(ruta_.c_str(), "a");
    }
  } else {
    // With no history to keep, the same file is emptied and used again.
    archivo_ = plataforma::abrir_archivo_privado(ruta_.c_str(), "w+");
  }

  if (archivo_ != nullptr) {
    dar_buffer(archivo_);
  } else {
    std::fprintf(stderr, "PID %05ld =>NO SE PUDO ABRIR LOG %s, [%s]\n",
                 static_cast<long>(plataforma::numero_proceso()), ruta_.c_str(), texto_errno_s().c_str());
  }

  FILE* destino = salida();
  std::fprintf(destino, "*** REBOBINADO + %s ***\n", cuando.c_str());
  std::fprintf(stderr, "PID %05d => *** REBOBINADO - %s ***\n", plataforma::numero_proceso(), cuando.c_str());

  // The date advances even when the move failed, so that failure is not repeated at every line;
  // only a failed close leaves the old date.
  fecha_proceso_ = fecha_de(m);
  // The provider runs in the middle of a rotation, so it must not log: it would wait for the lock
  // or the thread that is calling it.
  const Cabecera cabecera = this->cabecera();
  std::fprintf(destino, "%s %.2d/%.2d/%.4d    ***\n", kMarcaFecha, m.local.tm_mday, m.local.tm_mon + 1,
               m.local.tm_year + 1900);
  std::fprintf(destino, "BUILD-DATE [%s-%s]\n", cabecera.build_fecha.c_str(), cabecera.build_hora.c_str());
  std::fprintf(destino, "%s \n", cabecera.parametros.c_str());

  if (error_mover != 0) {
    const char* texto = ACE_OS::strerror(error_mover);
    std::fprintf(destino, "*** REBOBINADO ERROR- ERRNO=%d [%s] CMD=(rename %s %s)***\n\n", error_mover, texto,
                 ruta_.c_str(), nuevo);
    std::fprintf(stderr, "PID %05d => *** REBOBINADO ERROR- ERRNO=%d [%s] CMD=(rename %s %s)***\n\n",
                 plataforma::numero_proceso(), error_mover, texto, ruta_.c_str(), nuevo);
  }
  std::fflush(destino);
}

void nubLog::reabrir(const char* motivo) {
  // Set before the message is sent, so that whoever writes the message reopens the file first and
  // the message lands in the new one.
  reabrir_.store(true);
  char texto[128];
  const int largo = ACE_OS::snprintf(texto, sizeof texto, "LOG REABIERTO (%s)\n", motivo);
  // snprintf returns the uncut length: a result of 200 becomes 127, and an error becomes 0.
  const size_t usado = largo < 0 ? 0 : std::min(static_cast<size_t>(largo), sizeof texto - 1);
  const unsigned long hilo = plataforma::numero_hilo();
  if (con_thread_ && entregar_linea(0, hilo, texto, usado)) return;
  const Momento m = ahora();
  std::lock_guard<std::mutex> guard(lock_);
  escribir(texto, 0, prefijo(m, hilo, "==>").c_str());
}

void nubLog::reabrir_si_pedido() {
  // The exchange consumes the request, so several made before the next write cause one reopening.
  // A closed log, or one that was never opened, is not opened here.
  if (!reabrir_.exchange(false) || cerrado_ || ruta_.empty()) return;
  const std::string cuando = texto_fecha_hora(ahora());
  if (archivo_ != nullptr) {
    // Whatever the stream still holds goes to the file moved away.
    std::fprintf(archivo_, "*** REABRIENDO - %s ***\n", cuando.c_str());
    std::fclose(archivo_);
  }
  archivo_ = plataforma::abrir_archivo_privado(ruta_.c_str(), "a");
  if (archivo_ == nullptr) {
    // Lines go to standard error until the next request opens the file.
    std::fprintf(stderr, "PID %05ld =>NO SE PUDO REABRIR LOG %s, [%s]\n",
                 static_cast<long>(plataforma::numero_proceso()), ruta_.c_str(), texto_errno_s().c_str());
    return;
  }
  dar_buffer(archivo_);
  std::fprintf(archivo_, "*** REABIERTO(%s) - %s ***\n", ruta_.c_str(), cuando.c_str());
  // The process date, so that a later start or rotation reads this file's
  // day as the others'.
  std::fprintf(archivo_, "%s %.2d/%.2d/%.4d    ***\n", kMarcaFecha, fecha_proceso_ % 100,
               (fecha_proceso_ / 100) % 100, fecha_proceso_ / 10000);
}

int nubLog::svc() {
  LoteLog lote;
  while (entrega_.tomar(&lote)) {
    escribir_lote(lote);
    // Must follow the writing: it releases the callers of urgent lines, who count on finding them
    // in the file.
    entrega_.escrito(lote);
  }
  std::fprintf(salida(), "bajando thread ...\n");
  std::fflush(salida());
  return 0;
}

// Holds lock_ from start to end, so callers that turn to the direct path meanwhile wait until the
// file is closed.
void nubLog::cierralog() {
  std::fprintf(stderr, "cierralog 0\n");
  {
    std::lock_guard<std::mutex> guard(lock_);
    std::fprintf(stderr, "cierralog 1\n");
    if (!cerrado_) {
      std::fprintf(stderr, "cierralog 2\n");
      // There may be no thread to wait for, for instance when abrelog failed before starting it.
      if (con_thread_ && thr_count() > 0) {
        std::fprintf(stderr, "cierralog 3\n");
        std::fprintf(stderr, "cierralog 4\n");
        // From here on callers write their lines directly (after this
        // closing, to standard error); the log thread writes everything
        // handed over before, then ends.
        entrega_.cerrar();
        std::fprintf(stderr, "cierralog 5\n");
        std::fprintf(stderr, "cierralog 6\n");
        std::fprintf(stderr, "cierralog 7\n");
        // The thread writes to archivo_ until it ends, so the file may be closed only after this
        // returns.
        wait();
        std::fprintf(stderr, "cierralog 8\n");
      }
      entrega_.cerrar();
      cerrado_ = true;
      std::fprintf(stderr, "cierralog 9\n");
      if (archivo_ != nullptr) {
        std::fprintf(stderr, "cierralog 10\n");
        std::fprintf(archivo_, "*** FIN(%s) - %s ***\n", ruta_.c_str(), texto_fecha_hora(ahora()).c_str());
        std::fprintf(stderr, "cierralog 11\n");
        std::fclose(archivo_);
        std::fprintf(stderr, "cierralog 12\n");
        archivo_ = nullptr;
        std::fprintf(stderr, "cierralog 13\n");
      }
      std::fprintf(stderr, "cierralog 14\n");
      std::fprintf(stderr, "cierralog 15\n");
    }
    std::fprintf(stderr, "cierralog 16\n");
  }
  std::fprintf(stderr, "cierralog 17\n");
}

// The notice goes to the log being attached or detached, so a log must still exist when it is
// replaced by null. Changing one log for another writes no notice, and the previous log is not
// deleted.
void Logging::set_log(nubLog* log) {
  if (log_ == nullptr && log != nullptr) {
    log->log(99, "LOGGING ON...\n");
  } else if (log_ != nullptr && log == nullptr) {
    log_->log(99, "LOGGING OFF...\n");
  }
  log_ = log;
}

}  // namespace NUB
