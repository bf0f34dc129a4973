// senal_a_hilo_posix.cpp -- signals turned into calls on a watcher thread.
#include "platform/senal_a_hilo_posix.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace plataforma {
namespace {

// The write end of the pipe of each signal, set before its handler is.
std::atomic<int> g_escritura[NSIG];

extern "C" void al_recibir(int senal) {
  const int guardado = errno;
  const char marca = 1;
  // The write end does not block (see senales_a_hilo).
  const ssize_t escrito = ::write(g_escritura[senal].load(std::memory_order_relaxed), &marca, 1);
  static_cast<void>(escrito);
  errno = guardado;
}

void vigilar(int lectura, const std::atomic<AvisoSenal>* aviso) {
  for (;;) {
    char marca;
    const ssize_t leido = ::read(lectura, &marca, 1);
    if (leido == 1) {
      if (AvisoSenal llamar = aviso->load()) llamar();
      continue;
    }
    if (leido < 0 && errno == EINTR) continue;
    return;
  }
}

}  // namespace

int senales_a_hilo(std::initializer_list<int> senales, const std::atomic<AvisoSenal>* aviso) {
  int tubo[2];
  if (::pipe(tubo) != 0) return -1;
  for (int extremo : tubo) ::fcntl(extremo, F_SETFD, FD_CLOEXEC);
  ::fcntl(tubo[1], F_SETFL, ::fcntl(tubo[1], F_GETFL) | O_NONBLOCK);
  try {
    std::thread(vigilar, tubo[0], aviso).detach();  // lives as long as the process
  } catch (const std::system_error&) {
    ::close(tubo[0]);
    ::close(tubo[1]);
    errno = EAGAIN;
    return -1;
  }
  struct sigaction accion = {};
  accion.sa_handler = al_recibir;
  sigemptyset(&accion.sa_mask);
  accion.sa_flags = SA_RESTART;
  for (int senal : senales) {
    if (senal <= 0 || senal >= NSIG) {
      errno = EINVAL;
      return -1;
    }
    g_escritura[senal].store(tubo[1]);
    if (::sigaction(senal, &accion, nullptr) != 0) return -1;
  }
  return 0;
}

}  // namespace plataforma
