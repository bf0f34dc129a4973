// servicio_posix.cpp -- the agent's service under systemd: the unit file that
// install writes and remove deletes, the requests to the running manager over
// its bus, and service mode, which runs in the foreground and tells systemd
// its state through the notification socket.
#include "platform/servicio.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <ace/Log_Msg.h>

#include "platform/consola.h"

namespace plataforma {
namespace {

const char kCarpetaUnidades[] = "/etc/systemd/system";
const char kVariableCarpeta[] = "KORDLV_UNIT_DIR";
// Enabled at boot: the unit is wanted by this target (its [Install] section
// says so, and enabling links it into the target's .wants folder).
const char kObjetivo[] = "multi-user.target";
// After the trading window has ended the agent (exit code -1), or after a
// failed start, systemd starts it again this many seconds later.
const int kEsperaReinicio = 30;
// The ordered stop is given as long as the Windows side keeps reporting it.
const int kEsperaParada = 300;
const std::chrono::milliseconds kSondeoParada(250);

const char kDestino[] = "org.freedesktop.systemd1";
const char kRutaGestor[] = "/org/freedesktop/systemd1";
const char kInterfazGestor[] = "org.freedesktop.systemd1.Manager";

int fallar(int error) {
  errno = error;
  return -1;
}

// A name that becomes a file name and a word of the unit: letters, digits
// and "_.@-", beginning with a letter, a digit or "_" (neither a hidden file
// nor something that reads as an option). Nothing else gets in, so neither a
// path nor a line of the unit can be injected through it.
bool nombre_valido(const std::string& nombre) {
  if (nombre.empty() || nombre.size() > 200) return false;
  for (size_t i = 0; i < nombre.size(); ++i) {
    const char c = nombre[i];
    const bool alfanumerico = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alfanumerico || c == '_') continue;
    if (i > 0 && (c == '.' || c == '@' || c == '-')) continue;
    return false;
  }
  return true;
}

bool termina_en(const std::string& texto, const std::string& final) {
  return texto.size() > final.size() && texto.compare(texto.size() - final.size(), final.size(), final) == 0;
}

// A name with a unit suffix names that unit; any other, a service.
std::string unidad_de(const std::string& nombre) {
  static const char* const kSufijos[] = {".service", ".socket", ".target", ".mount", ".automount", ".swap",
                                         ".path",    ".timer",  ".device", ".slice", ".scope"};
  for (const char* sufijo : kSufijos) {
    if (termina_en(nombre, sufijo)) return nombre;
  }
  return nombre + ".service";
}

std::string carpeta_unidades() {
  const char* carpeta = std::getenv(kVariableCarpeta);
  return carpeta != nullptr && carpeta[0] != '\0' ? carpeta : kCarpetaUnidades;
}

// systemd runs as the system's manager (what sd_booted() looks at).
bool hay_gestor() { return sd_booted() > 0; }

std::string programa_en_ejecucion() {
  std::vector<char> ruta(4096);
  const ssize_t largo = ::readlink("/proc/self/exe", ruta.data(), ruta.size() - 1);
  return largo > 0 ? std::string(ruta.data(), static_cast<size_t>(largo)) : std::string();
}

std::string directorio_de(const std::string& ruta) {
  const std::string::size_type corte = ruta.find_last_of('/');
  if (corte == std::string::npos) return ruta;
  return corte == 0 ? "/" : ruta.substr(0, corte);
}

// True when the `n` bytes at `p` are valid UTF-8 (systemd drops a setting
// that is not).
bool utf8_valido(const unsigned char* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    size_t resto = 0;
    unsigned minimo = 0;
    unsigned valor = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      resto = 1;
      minimo = 0x80;
      valor = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      resto = 2;
      minimo = 0x800;
      valor = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      resto = 3;
      minimo = 0x10000;
      valor = c & 0x07;
    } else {
      return false;
    }
    if (n - i <= resto) return false;
    for (size_t k = 1; k <= resto; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      valor = (valor << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and values past Unicode.
    if (valor < minimo || (valor >= 0xD800 && valor <= 0xDFFF) || valor > 0x10FFFF) return false;
    i += resto + 1;
  }
  return true;
}

// A path goes into the unit as it is, '%' doubled (systemd's specifiers),
// and systemd must read it back as written: as the quoted command of
// ExecStart= and as the bare value of WorkingDirectory=. Refused: a path
// that is not absolute, that is not UTF-8 (the setting is dropped), that
// holds a control character (a new line starts another setting), a
// backslash (at the end it continues the line into the next setting;
// elsewhere ExecStart= refuses it), a quote (ExecStart= refuses it), a '$'
// (ExecStart= substitutes variables in the program's name, from which the
// agent takes its root), a ".." step (WorkingDirectory= refuses it) or a
// blank at its end (dropped from the value).
bool ruta_escribible(const std::string& ruta) {
  if (ruta.empty() || ruta[0] != '/' || ruta.back() == ' ') return false;
  if (!utf8_valido(reinterpret_cast<const unsigned char*>(ruta.data()), ruta.size())) return false;
  for (char c : ruta) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    if (c == '\\' || c == '"' || c == '\'' || c == '$') return false;
  }
  const std::string con_barras = ruta + "/";
  return con_barras.find("/../") == std::string::npos;
}

std::string sin_especificadores(const std::string& ruta) {
  std::string texto;
  for (char c : ruta) {
    if (c == '%') texto += '%';
    texto += c;
  }
  return texto;
}

// The program as the command's first word, quoted (it may hold spaces;
// ruta_escribible has kept out what a quoted word would change).
std::string comando(const std::string& programa) { return "\"" + sin_especificadores(programa) + "\""; }

// A path that ruta_escribible refuses, told through ACE's logging (standard
// error) as the failed action is, with its backslashes and bytes outside
// printable ASCII as \xNN, so the line itself stays one plain line.
void avisar_ruta(const char* que, const std::string& ruta) {
  std::string texto;
  for (char c : ruta) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7f || c == '\\') {
      char hexa[8];
      std::snprintf(hexa, sizeof hexa, "\\x%02X", b);
      texto += hexa;
    } else {
      texto += c;
    }
  }
  ACE_ERROR((LM_ERROR, ACE_TEXT("%s no admitida en la unidad de systemd: \"%s\"\n"), que, texto.c_str()));
}

// The names become units; blanks around a name are dropped, and so is a
// name of blanks only. False when a name is not valid.
bool unidades_requeridas(const char* dependencias, std::vector<std::string>* unidades) {
  for (const char* nombre = dependencias; nombre != nullptr && *nombre != '\0';
       nombre += std::strlen(nombre) + 1) {
    std::string texto = nombre;
    const std::string::size_type inicio = texto.find_first_not_of(" \t");
    if (inicio == std::string::npos) continue;
    texto = texto.substr(inicio, texto.find_last_not_of(" \t") - inicio + 1);
    if (!nombre_valido(texto)) return false;
    unidades->push_back(unidad_de(texto));
  }
  return true;
}

std::string texto_unidad(const std::string& servicio, const std::string& programa, const std::string& raiz,
                         const std::vector<std::string>& requeridas) {
  std::string lista;
  for (const std::string& unidad : requeridas) lista += " " + unidad;
  std::string texto =
      "# Written by \"kordlv " + servicio + " -i\"; \"kordlv " + servicio + " -r\" removes it.\n";
  texto += "[Unit]\nDescription=Agente de mensajes kordlv (" + servicio + ")\n";
  // The agent reaches its market host as soon as it runs.
  texto += "Wants=network-online.target\nAfter=network-online.target\n";
  if (!lista.empty()) texto += "After=" + lista.substr(1) + "\nRequires=" + lista.substr(1) + "\n";
  texto += "\n[Service]\nType=notify\n";
  texto += "ExecStart=" + comando(programa) + "\n";
  texto += "WorkingDirectory=" + sin_especificadores(raiz) + "\n";
  texto += "Restart=on-failure\nRestartSec=" + std::to_string(kEsperaReinicio) + "\n";
  texto += "KillSignal=SIGTERM\nTimeoutStopSec=" + std::to_string(kEsperaParada) + "\n";
  texto += "\n[Install]\nWantedBy=" + std::string(kObjetivo) + "\n";
  return texto;
}

// Creates the file, failing with EEXIST when it is there: nothing is
// replaced, and a file half written is removed.
int escribir_nuevo(const std::string& ruta, const std::string& texto) {
  const int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd == -1) return -1;
  size_t escrito = 0;
  while (escrito < texto.size()) {
    const ssize_t n = ::write(fd, texto.data() + escrito, texto.size() - escrito);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(ruta.c_str());
      return fallar(error);
    }
    escrito += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(ruta.c_str());
    return fallar(error);
  }
  return 0;
}

// Enabling and disabling without a running manager: the link in the
// target's .wants folder that systemctl itself makes, read at the next boot.
std::string enlace_arranque(const std::string& unidad) {
  return carpeta_unidades() + "/" + kObjetivo + ".wants/" + unidad;
}

int habilitar_archivo(const std::string& unidad) {
  const std::string carpeta = carpeta_unidades() + "/" + kObjetivo + ".wants";
  if (::mkdir(carpeta.c_str(), 0755) != 0 && errno != EEXIST) return -1;
  const std::string enlace = enlace_arranque(unidad);
  if (::unlink(enlace.c_str()) != 0 && errno != ENOENT) return -1;
  return ::symlink((carpeta_unidades() + "/" + unidad).c_str(), enlace.c_str());
}

int deshabilitar_archivo(const std::string& unidad) {
  const std::string enlace = enlace_arranque(unidad);
  return ::unlink(enlace.c_str()) != 0 && errno != ENOENT ? -1 : 0;
}

// One connection to the system bus, for the requests of one action.
class Bus {
 public:
  Bus() = default;
  ~Bus() { sd_bus_flush_close_unref(bus_); }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  int abrir() {
    const int r = sd_bus_open_system(&bus_);
    return r < 0 ? fallar(-r) : 0;
  }

  // A method of the manager that answers nothing the caller needs.
  int llamar(const char* metodo, const char* tipos, ...) {
    sd_bus_message* mensaje = nullptr;
    sd_bus_message* respuesta = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_message_new_method_call(bus_, &mensaje, kDestino, kRutaGestor, kInterfazGestor, metodo);
    if (r >= 0 && tipos != nullptr) {
      va_list argumentos;
      va_start(argumentos, tipos);
      r = sd_bus_message_appendv(mensaje, tipos, argumentos);
      va_end(argumentos);
    }
    if (r >= 0) r = sd_bus_call(bus_, mensaje, 0, &error, &respuesta);
    sd_bus_error_free(&error);
    sd_bus_message_unref(respuesta);
    sd_bus_message_unref(mensaje);
    return r < 0 ? fallar(-r) : 0;
  }

  int recargar() { return llamar("Reload", nullptr); }

  int habilitar(const std::string& unidad) {
    if (llamar("EnableUnitFiles", "asbb", 1, unidad.c_str(), 0, 1) != 0) return -1;
    return recargar();
  }

  int deshabilitar(const std::string& unidad) {
    if (llamar("DisableUnitFiles", "asb", 1, unidad.c_str(), 0) != 0) return -1;
    return recargar();
  }

  // The unit's state as the manager shows it ("active", "deactivating",
  // "inactive", "failed", ...); "inactive" for a unit it has not loaded.
  int estado(const std::string& unidad, std::string* estado) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* respuesta = nullptr;
    int r = sd_bus_call_method(bus_, kDestino, kRutaGestor, kInterfazGestor, "GetUnit", &error, &respuesta,
                               "s", unidad.c_str());
    if (r < 0) {
      const bool sin_cargar = sd_bus_error_has_name(&error, "org.freedesktop.systemd1.NoSuchUnit");
      sd_bus_error_free(&error);
      if (!sin_cargar) return fallar(-r);
      *estado = "inactive";
      return 0;
    }
    const char* ruta = nullptr;
    char* texto = nullptr;
    r = sd_bus_message_read(respuesta, "o", &ruta);
    if (r >= 0) {
      r = sd_bus_get_property_string(bus_, kDestino, ruta, "org.freedesktop.systemd1.Unit", "ActiveState",
                                     &error, &texto);
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(respuesta);
    if (r < 0) return fallar(-r);
    *estado = texto;
    std::free(texto);
    return 0;
  }

 private:
  sd_bus* bus_ = nullptr;
};

// The manager's bus, or ENOTCONN where systemd is not running.
int conectar(Bus& bus) {
  if (!hay_gestor()) return fallar(ENOTCONN);
  return bus.abrir();
}

// Service mode: the body that runs, for the stop signals, and whether the
// manager has been told that the service stops.
std::atomic<CuerpoServicio*> g_cuerpo{nullptr};
std::atomic<bool> g_parada_avisada{false};

void al_pedir_parada() {
  if (CuerpoServicio* cuerpo = g_cuerpo.load()) cuerpo->controlar(kControlDetener);
}

// sd_notify does nothing (and returns 0) without NOTIFY_SOCKET: a process
// that systemd did not start tells no one, and that is no failure.
int avisar(const char* texto) {
  const int r = sd_notify(0, texto);
  return r < 0 ? fallar(-r) : 0;
}

int avisar_parada() {
  if (g_parada_avisada.exchange(true)) return 0;
  return avisar("STOPPING=1");
}

}  // namespace

int GestorServicio::insertar(int inicio, const char* dependencias) {
  std::vector<std::string> requeridas;
  if (!nombre_valido(nombre_) || inicio < 1 || inicio > 4 || !unidades_requeridas(dependencias, &requeridas))
    return fallar(EINVAL);
  const std::string programa = programa_.empty() ? programa_en_ejecucion() : programa_;
  const std::string raiz = directorio_de(directorio_de(programa));
  if (!ruta_escribible(programa)) {
    avisar_ruta("Ruta del programa", programa);
    return fallar(EINVAL);
  }
  if (!ruta_escribible(raiz)) {
    avisar_ruta("Raiz", raiz);
    return fallar(EINVAL);
  }
  const std::string unidad = unidad_de(nombre_);
  const std::string ruta = carpeta_unidades() + "/" + unidad;
  if (escribir_nuevo(ruta, texto_unidad(nombre_, programa, raiz, requeridas)) != 0) return -1;
  const bool al_arrancar = inicio <= 2;
  int r = 0;
  if (!hay_gestor()) {
    r = al_arrancar ? habilitar_archivo(unidad) : 0;
  } else {
    Bus bus;
    r = bus.abrir();
    if (r == 0) r = al_arrancar ? bus.habilitar(unidad) : bus.recargar();
  }
  if (r == 0) return 0;
  // Installed wholly or not at all.
  const int error = errno;
  ::unlink(ruta.c_str());
  deshabilitar_archivo(unidad);
  return fallar(error);
}

int GestorServicio::quitar() {
  if (!nombre_valido(nombre_)) return fallar(EINVAL);
  const std::string unidad = unidad_de(nombre_);
  const std::string ruta = carpeta_unidades() + "/" + unidad;
  if (::access(ruta.c_str(), F_OK) != 0) return -1;
  if (hay_gestor()) {
    Bus bus;
    if (bus.abrir() != 0 || bus.llamar("DisableUnitFiles", "asb", 1, unidad.c_str(), 0) != 0) return -1;
    if (::unlink(ruta.c_str()) != 0) return -1;
    return bus.recargar();
  }
  if (deshabilitar_archivo(unidad) != 0) return -1;
  return ::unlink(ruta.c_str());
}

int GestorServicio::iniciar() {
  if (!nombre_valido(nombre_)) return fallar(EINVAL);
  Bus bus;
  if (conectar(bus) != 0) return -1;
  return bus.llamar("StartUnit", "ss", unidad_de(nombre_).c_str(), "replace");
}

// Like the Windows side, no time limit: the unit's own TimeoutStopSec ends a
// stop that hangs, and the unit is then inactive or failed.
int GestorServicio::detener() {
  if (!nombre_valido(nombre_)) return fallar(EINVAL);
  const std::string unidad = unidad_de(nombre_);
  Bus bus;
  if (conectar(bus) != 0 || bus.llamar("StopUnit", "ss", unidad.c_str(), "replace") != 0) return -1;
  for (;;) {
    std::string estado;
    if (bus.estado(unidad, &estado) != 0) return -1;
    if (estado == "inactive" || estado == "failed") return 0;
    std::this_thread::sleep_for(kSondeoParada);
  }
}

int GestorServicio::cambiar_inicio(int inicio) {
  if (!nombre_valido(nombre_) || inicio < 1 || inicio > 4) return fallar(EINVAL);
  const std::string unidad = unidad_de(nombre_);
  const bool al_arrancar = inicio <= 2;
  if (hay_gestor()) {
    Bus bus;
    if (bus.abrir() != 0) return -1;
    return al_arrancar ? bus.habilitar(unidad) : bus.deshabilitar(unidad);
  }
  if (::access((carpeta_unidades() + "/" + unidad).c_str(), F_OK) != 0) return -1;
  return al_arrancar ? habilitar_archivo(unidad) : deshabilitar_archivo(unidad);
}

int GestorServicio::despachar(CuerpoServicio& cuerpo) {
  g_parada_avisada.store(false);
  g_cuerpo.store(&cuerpo);
  if (instalar_manejador_consola(al_pedir_parada) != 0) {
    const int error = errno;
    g_cuerpo.store(nullptr);
    return fallar(error);
  }
  cuerpo.correr();
  // An end the manager did not ask for (the trading window, a failed start)
  // is a stop all the same.
  avisar_parada();
  g_cuerpo.store(nullptr);
  return 0;
}

int GestorServicio::informar(EstadoServicio estado) {
  if (g_cuerpo.load() == nullptr) return fallar(ESRCH);
  switch (estado) {
    case EstadoServicio::corriendo:
      return avisar("READY=1");
    case EstadoServicio::deteniendo:
      return avisar_parada();
    case EstadoServicio::iniciando:
    case EstadoServicio::detenido:
      return 0;
  }
  return 0;
}

int GestorServicio::informar_texto(const std::string& texto) {
  if (g_cuerpo.load() == nullptr) return fallar(ESRCH);
  // One line: a new line would begin another assignment of the notice.
  std::string aviso = "STATUS=" + texto;
  std::replace(aviso.begin(), aviso.end(), '\n', ' ');
  return avisar(aviso.c_str());
}

// sd_watchdog_enabled answers 0 when WATCHDOG_PID names another process,
// and fails on a WATCHDOG_USEC that is no number: no watchdog either way.
std::chrono::microseconds GestorServicio::vigilancia() const {
  uint64_t microsegundos = 0;
  if (g_cuerpo.load() == nullptr || sd_watchdog_enabled(0, &microsegundos) <= 0)
    return std::chrono::microseconds(0);
  return std::chrono::microseconds(microsegundos);
}

int GestorServicio::avisar_vigilancia() {
  if (g_cuerpo.load() == nullptr) return fallar(ESRCH);
  return avisar("WATCHDOG=1");
}

int codigo_salida_servicio(int resultado) { return resultado; }

}  // namespace plataforma
