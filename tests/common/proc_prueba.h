// proc_prueba.h -- what /proc tells of a running process: its resident
// memory, threads, open descriptors and processor time, and the TCP
// listeners it holds.
#ifndef KOR_TESTS_COMMON_PROC_PRUEBA_H
#define KOR_TESTS_COMMON_PROC_PRUEBA_H

#include <string>
#include <sys/types.h>
#include <vector>

namespace prueba {

// From /proc/<pid>/status: VmRSS in kB and Threads; -1 when unreadable.
long memoria_residente_kb(pid_t pid);
int hilos(pid_t pid);
// Entries of /proc/<pid>/fd; -1 when unreadable.
int descriptores(pid_t pid);
// utime + stime of /proc/<pid>/stat, in milliseconds; -1 when unreadable.
long tiempo_cpu_ms(pid_t pid);

// A listening TCP socket: its local address as text ("127.0.0.1",
// "0.0.0.0", or an IPv6 address in /proc's hexadecimal) and its port.
struct Escucha {
  std::string direccion;
  int puerto;
};
// The listening sockets among the descriptors of `pid` (/proc/net/tcp and
// tcp6, matched by inode).
std::vector<Escucha> escuchas(pid_t pid);
// The sockets of `pid` connected (or closing) to remote port `puerto`.
int conexiones_a(pid_t pid, int puerto);
// Waits until `pid` listens on every port of `puertos`; false after
// `segundos`. /proc is read again every few milliseconds: the agent logs
// nothing below level 15 when a listener opens.
bool esperar_escuchas(pid_t pid, const std::vector<int>& puertos, int segundos);

// `n` loopback ports on which nothing listens, below the range the system
// gives to outgoing connections: with a hundred connections to the host,
// one of the agent's own would otherwise, now and then, take the port one
// of its listeners is about to bind (and a client that tries a port of
// that range again and again may end up connected to itself).
std::vector<int> puertos_de_escucha(int n);

}  // namespace prueba

#endif  // KOR_TESTS_COMMON_PROC_PRUEBA_H
