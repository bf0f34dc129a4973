// agente_prueba.cpp -- the real agent as a child process of a test.
#include "common/agente_prueba.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Runs the agent as a child process and watches it from outside, through its exit status and its
// files. A test writes the configuration, calls arrancar, waits for text in the log and then
// signals the child or waits for its end. The methods share hijo_, which is above 0 only while
// there is a child not yet reaped, and estado_, which keeps the exit status once it is. Both
// esperar_fin and esperar_log can reap the child, so either may be the one that fills estado_.
extern char** environ;

namespace prueba {

// Wraps at midnight: 20 seconds after 23:59:50 is "00:00:10", with nothing to show that the day
// changed.
std::string hora_mas(int segundos) {
  const std::time_t t = std::time(nullptr) + segundos;
  std::tm local = {};
  localtime_r(&t, &local);
  char texto[16];
  std::strftime(texto, sizeof texto, "%H:%M:%S", &local);
  return texto;
}

// Built from the clock's fields, so 08:30:05 gives 28800 + 1800 + 5 = 30605.
long segundos_de_hoy() {
  const std::time_t t = std::time(nullptr);
  std::tm local = {};
  localtime_r(&t, &local);
  return local.tm_hour * 3600L + local.tm_min * 60L + local.tm_sec;
}

std::string configuracion_prueba(const std::vector<ConexionPrueba>& conexiones,
                                 const std::map<std::string, std::string>& ajustes) {
  std::map<std::string, std::string> claves = {
      {"DEBUG", "15"},        {"LOGBUF", "2"},          {"IP_KOR_1", "127.0.0.1"}, {"IP_KOR_2", "127.0.0.1"},
      {"IP_KOR_3", "127.0.0.1"}, {"IPSOURCE_1", "127.0.0.1"}, {"TIMEOUT", "5"},     {"TRECONEXION", "1"},
      {"TIME_QUEUE", "5"},    {"TEST", "1"},            {"ROL", "NGMC"},           {"STARTTIME", "00:00:00"},
      {"ENDTIME", "23:59:59"},
  };
  claves["CONEXIONES"] = std::to_string(conexiones.size());
  for (size_t i = 0; i < conexiones.size(); ++i) {
    // Keys are numbered from 1, while the vector counts from 0.
    const std::string n = std::to_string(i + 1);
    const ConexionPrueba& c = conexiones[i];
    claves["TYPESOURCE_" + n] = std::to_string(c.tipo);
    claves["ROLINTERNO_" + n] = "G";
    claves["PORTSOURCE_" + n] = std::to_string(c.puerto_local);
    claves["PORTTARGET_" + n] = std::to_string(c.puerto_host);
  }
  // Applied last, so a test can replace any key set above, the per-connection ones included.
  for (const auto& a : ajustes) claves[a.first] = a.second;
  std::string cfg = "[KORDLV]\n";
  for (const auto& c : claves) cfg += c.first + "=" + c.second + "\n";
  return cfg;
}

AgentePrueba::AgentePrueba(const std::string& programa) {
  // The directory must exist before the link can be made in it.
  std::filesystem::create_directories(raiz_ / "bin");
  std::filesystem::create_symlink(programa, raiz_ / "bin/kordlv");
}

AgentePrueba::~AgentePrueba() {
  // The guard matters because kill with pid -1 would signal every process the test may signal.
  if (hijo_ > 0) {
    ::kill(hijo_, SIGKILL);
    int estado = 0;
    // Retried when a signal interrupts the wait, so the child is reaped before raiz_ is destroyed.
    while (::waitpid(hijo_, &estado, 0) < 0 && errno == EINTR) {
    }
  }
}

void AgentePrueba::configurar(const std::string& contenido) {
  escribir_archivo(raiz_ / "bin/KORDLV.cfg", contenido);
}

bool AgentePrueba::arrancar(bool servicio) {
  const std::string programa = raiz_ / "bin/kordlv";
  const std::string salida = raiz_ / "salida.txt";
  const std::string error = raiz_ / "error.txt";
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  posix_spawn_file_actions_addopen(&acciones, 0, "/dev/null", O_RDONLY, 0);
  // O_TRUNC empties the file at each start, so salida and error show the latest run alone.
  posix_spawn_file_actions_addopen(&acciones, 1, salida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&acciones, 2, error.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string bin = raiz_ / "bin";
  posix_spawn_file_actions_addchdir_np(&acciones, bin.c_str());
  std::vector<std::string> palabras = {programa, "KORDLV"};
  if (!servicio) palabras.push_back("-d");
  std::vector<char*> argv;
  // argv points into the strings of palabras, so every word must be added before this loop; a
  // later push_back could move them.
  for (std::string& p : palabras) argv.push_back(&p[0]);
  argv.push_back(nullptr);
  const int rc = ::posix_spawn(&hijo_, programa.c_str(), &acciones, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acciones);
  // posix_spawn returns its error number, and after a failure the pid it leaves is unspecified, so
  // hijo_ is put back to -1.
  if (rc != 0) hijo_ = -1;
  return rc == 0;
}

void AgentePrueba::senalar(int senal) {
  if (hijo_ > 0) ::kill(hijo_, senal);
}

int AgentePrueba::esperar_fin(int segundos) {
  // With no child left to wait for, the status saved when it was reaped is returned.
  if (hijo_ <= 0) return estado_;
  const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(segundos);
  for (;;) {
    int estado = 0;
    const pid_t rc = ::waitpid(hijo_, &estado, WNOHANG);
    if (rc == hijo_) {
      // Once reaped, the pid may be reused by the system, so it is forgotten at once.
      hijo_ = -1;
      // An exit with code 3 gives 3; an end by a signal gives -1.
      estado_ = WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
      return estado_;
    }
    // A timeout leaves hijo_ as it was, so the caller can signal the child and wait again.
    if (std::chrono::steady_clock::now() > fin) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Passing the log's earlier size as desde keeps text from before that point from matching.
bool AgentePrueba::esperar_log(const std::string& texto, int segundos, size_t desde) {
  const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(segundos);
  for (;;) {
    const std::string actual = log();
    if (actual.size() > desde && actual.find(texto, desde) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > fin) return false;
    if (hijo_ > 0) {
      int estado = 0;
      if (::waitpid(hijo_, &estado, WNOHANG) == hijo_) {
        hijo_ = -1;
        estado_ = WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
      }
    }
    // The log is read once more because the child may have written the text after the read above
    // and before it ended.
    if (hijo_ <= 0) return log().find(texto, desde) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool AgentePrueba::esperar_escucha(int puerto, size_t desde, int segundos, const std::string& direccion) {
  // The opening is logged at level 15: "<kind>::open H=<handle> (<address>:<port>)".
  const std::string sufijo = "(" + direccion + ":" + std::to_string(puerto) + ")\n";
  const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(segundos);
  for (;;) {
    const std::string actual = log();
    // Tries each opening in turn, since several listeners may be logged. The text from the
    // parenthesis must match up to the newline, so port 5000 is not taken for 50001 and a
    // half-written line does not count.
    for (size_t p = actual.find("::open H=", desde); p != std::string::npos; p = actual.find("::open H=", p + 1)) {
      const size_t abre = actual.find('(', p);
      if (abre != std::string::npos && actual.compare(abre, sufijo.size(), sufijo) == 0) return true;
    }
    if (std::chrono::steady_clock::now() > fin) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Until the log file exists this gives empty text, so the waiting loops simply try again.
std::string AgentePrueba::log() const {
  return existe(raiz_ / "log/KORDLV.log") ? leer_archivo(raiz_ / "log/KORDLV.log") : std::string();
}

std::string AgentePrueba::salida() const { return leer_archivo(raiz_ / "salida.txt"); }
std::string AgentePrueba::error() const { return leer_archivo(raiz_ / "error.txt"); }

}  // namespace prueba
