// instancia_posix.cpp -- the root's lock on POSIX: flock(2) on the root
// directory opened read-only, which needs no write access and is released
// by the kernel when the process dies.
#include "platform/instancia.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace plataforma {
namespace {

std::mutex g_lock;
int g_raiz = -1;  // the held root's descriptor; guarded by g_lock

bool misma(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The holder of a flock on the directory `info`, from /proc/locks (Linux):
// "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF". 0 when not found (no
// /proc, or a holder in another pid namespace).
long dueno(const struct stat& info) {
  FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return 0;
  long pid = 0;
  char linea[256];
  while (pid == 0 && std::fgets(linea, sizeof linea, locks) != nullptr) {
    char clase[16];
    long quien = 0;
    unsigned mayor = 0;
    unsigned menor = 0;
    unsigned long long inodo = 0;
    if (std::sscanf(linea, "%*[^:]: %15s %*s %*s %ld %x:%x:%llu", clase, &quien, &mayor, &menor, &inodo) != 5) continue;
    if (std::string(clase) == "FLOCK" && makedev(mayor, menor) == info.st_dev && inodo == info.st_ino) pid = quien;
  }
  std::fclose(locks);
  return pid;
}

}  // namespace

ResultadoRaiz tomar_raiz(const std::string& raiz, long* pid_dueno) {
  *pid_dueno = 0;
  std::lock_guard<std::mutex> guard(g_lock);
  const int fd = ::open(raiz.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ResultadoRaiz::sin_bloqueo;
  struct stat nueva;
  struct stat tenida;
  if (g_raiz >= 0 && ::fstat(fd, &nueva) == 0 && ::fstat(g_raiz, &tenida) == 0 && misma(nueva, tenida)) {
    ::close(fd);
    return ResultadoRaiz::tomada;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK && ::fstat(fd, &nueva) == 0) *pid_dueno = dueno(nueva);
    ::close(fd);
    errno = error;
    return error == EWOULDBLOCK ? ResultadoRaiz::ocupada : ResultadoRaiz::sin_bloqueo;
  }
  if (g_raiz >= 0) ::close(g_raiz);
  g_raiz = fd;
  return ResultadoRaiz::tomada;
}

}  // namespace plataforma
