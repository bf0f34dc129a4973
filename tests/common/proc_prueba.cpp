// proc_prueba.cpp -- figures of a running process read from /proc.
#include "common/proc_prueba.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace prueba {

namespace {

// Figures of a process are read afresh from /proc on each call, with nothing cached. The socket
// queries work in two steps: sockets collects the inodes behind the process's descriptors, then
// leer_tabla keeps the rows of the system's TCP tables that carry one of them. escuchas and
// conexiones_a split those rows by state, and esperar_escuchas repeats the first until the ports
// appear. puertos_de_escucha looks at no process and finds bindable ports instead.
const int kEscuchando = 0x0A;  // TCP_LISTEN in /proc/net/tcp

long campo_status(pid_t pid, const std::string& nombre) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string linea; std::getline(status, linea);) {
    // The colon is part of the match, so a longer field name with the same start is not taken.
    // stol skips the blanks before the number and stops at a unit such as "kB".
    if (linea.compare(0, nombre.size() + 1, nombre + ":") == 0) return std::stol(linea.substr(nombre.size() + 1));
  }
  return -1;
}

// The inodes of the sockets among the descriptors of `pid`.
std::set<unsigned long> sockets(pid_t pid) {
  std::set<unsigned long> inodos;
  const std::string carpeta = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(carpeta.c_str());
  if (d == nullptr) return inodos;
  while (const dirent* e = ::readdir(d)) {
    char destino[128];
    const std::string ruta = carpeta + "/" + e->d_name;
    // readlink writes no terminator, so one byte of the buffer is held back for it.
    const ssize_t n = ::readlink(ruta.c_str(), destino, sizeof destino - 1);
    // Passes over "." and "..", which are not links, and descriptors closed since the directory
    // was read.
    if (n <= 0) continue;
    destino[n] = '\0';
    unsigned long inodo = 0;
    if (std::sscanf(destino, "socket:[%lu]", &inodo) == 1) inodos.insert(inodo);
  }
  ::closedir(d);
  return inodos;
}

// An address of /proc/net/tcp (the 32-bit address in host order, as hex).
std::string direccion_ipv4(const std::string& hexa) {
  // The lowest byte is the first part of the address: "0100007F" gives 7F, 00, 00, 01, that is
  // 127.0.0.1.
  const unsigned long a = std::stoul(hexa, nullptr, 16);
  return std::to_string(a & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) + "." +
         std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 24) & 0xFF);
}

// A socket of /proc/net/tcp or tcp6: its state and its local and remote
// addresses as the table writes them ("0100007F:1F90").
struct Fila {
  int estado;
  std::string local;
  std::string remota;
};

// The rows of `tabla` that belong to the sockets `propios`.
std::vector<Fila> leer_tabla(const std::string& tabla, const std::set<unsigned long>& propios) {
  std::vector<Fila> filas;
  std::ifstream entrada(tabla);
  std::string linea;
  std::getline(entrada, linea);  // the heading
  while (std::getline(entrada, linea)) {
    std::istringstream campos(linea);
    std::string orden, local, remota, estado, colas, temporizador, reintentos, uid, espera;
    unsigned long inodo = 0;
    campos >> orden >> local >> remota >> estado >> colas >> temporizador >> reintentos >> uid >> espera >> inodo;
    if (propios.count(inodo) > 0) filas.push_back({std::stoi(estado, nullptr, 16), local, remota});
  }
  return filas;
}

int puerto_de(const std::string& direccion) {
  // The port needs no byte swap, unlike the address: "0100007F:1F90" gives 0x1F90, 8080.
  return static_cast<int>(std::stoul(direccion.substr(direccion.find(':') + 1), nullptr, 16));
}

}  // namespace

long memoria_residente_kb(pid_t pid) { return campo_status(pid, "VmRSS"); }

int hilos(pid_t pid) { return static_cast<int>(campo_status(pid, "Threads")); }

// When `pid` is the calling process, the count includes the descriptor that opendir itself holds.
int descriptores(pid_t pid) {
  const std::string carpeta = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(carpeta.c_str());
  if (d == nullptr) return -1;
  int n = 0;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(d);
  return n;
}

long tiempo_cpu_ms(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string texto;
  std::getline(stat, texto);
  // The command name may hold spaces: the fields are counted after its ')'.
  const size_t cierre = texto.rfind(')');
  if (cierre == std::string::npos) return -1;
  // Skips the parenthesis and the space after it, so the first word read is field 3.
  std::istringstream campos(texto.substr(cierre + 2));
  std::string campo;
  long utime = -1, stime = -1;
  // Fields 3 onwards; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && campos >> campo; ++i) {
    if (i == 14) utime = std::stol(campo);
    if (i == 15) stime = std::stol(campo);
  }
  if (utime < 0 || stime < 0) return -1;
  // Clock ticks become milliseconds: at 100 ticks a second, 20 + 5 ticks give 250 ms, and
  // differences under 10 ms do not show.
  return (utime + stime) * 1000 / ::sysconf(_SC_CLK_TCK);
}

std::vector<Escucha> escuchas(pid_t pid) {
  const std::set<unsigned long> propios = sockets(pid);
  std::vector<Escucha> encontradas;
  for (const bool ipv4 : {true, false}) {
    for (const Fila& f : leer_tabla(ipv4 ? "/proc/net/tcp" : "/proc/net/tcp6", propios)) {
      if (f.estado != kEscuchando) continue;
      const std::string direccion = f.local.substr(0, f.local.find(':'));
      // An IPv6 address is left as the table's hex digits.
      encontradas.push_back({ipv4 ? direccion_ipv4(direccion) : direccion, puerto_de(f.local)});
    }
  }
  return encontradas;
}

int conexiones_a(pid_t pid, int puerto) {
  const std::set<unsigned long> propios = sockets(pid);
  int n = 0;
  for (const char* tabla : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    for (const Fila& f : leer_tabla(tabla, propios)) {
      // Every state but listening counts, so a connection that is still opening or closing is
      // included while the process holds its socket.
      if (f.estado != kEscuchando && puerto_de(f.remota) == puerto) ++n;
    }
  }
  return n;
}

// The ports are checked before the deadline, so even 0 seconds gives one look. Other open ports do
// not matter, and an empty list succeeds at once.
bool esperar_escuchas(pid_t pid, const std::vector<int>& puertos, int segundos) {
  const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(segundos);
  for (;;) {
    std::set<int> abiertos;
    for (const Escucha& e : escuchas(pid)) abiertos.insert(e.puerto);
    bool todos = true;
    for (int p : puertos) todos = todos && abiertos.count(p) > 0;
    if (todos) return true;
    if (std::chrono::steady_clock::now() > fin) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<int> puertos_de_escucha(int n) {
  int desde = 32768;
  std::ifstream rango("/proc/sys/net/ipv4/ip_local_port_range");
  rango >> desde;
  std::vector<int> puertos;
  // Goes down from just below the range the system draws from for outgoing connections, so that
  // none of those takes a chosen port by chance: a range starting at 32768 gives 32767 first. If
  // the range cannot be opened, 32768 stands. The result may hold fewer than `n` ports.
  for (int p = desde - 1; p > 1024 && static_cast<int>(puertos.size()) < n; --p) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(p));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) puertos.push_back(p);
    ::close(fd);
  }
  return puertos;
}

}  // namespace prueba
