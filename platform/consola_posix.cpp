// consola_posix.cpp -- console stop signals turned into calls on a watcher
// thread: the signal handler only writes a byte to a pipe (the one thing it
// may safely do); the watcher reads it and calls the agent's handler.
#include "platform/consola.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace plataforma {
namespace {

int g_tubo[2] = {-1, -1};  // set once, before any signal is caught
std::atomic<ManejadorConsola> g_manejador{nullptr};

extern "C" void al_recibir_senal(int) {
  const int guardado = errno;
  const char marca = 1;
  // The write end does not block: with the pipe full, further events are
  // dropped, and the stop already requested is what they would ask for.
  const ssize_t escrito = ::write(g_tubo[1], &marca, 1);
  static_cast<void>(escrito);
  errno = guardado;
}

void vigilar() {
  for (;;) {
    char marca;
    const ssize_t leido = ::read(g_tubo[0], &marca, 1);
    if (leido == 1) {
      if (ManejadorConsola manejador = g_manejador.load()) manejador();
      continue;
    }
    if (leido < 0 && errno == EINTR) continue;
    return;
  }
}

int preparar() {
  if (::pipe(g_tubo) != 0) return -1;
  for (int extremo : g_tubo) ::fcntl(extremo, F_SETFD, FD_CLOEXEC);
  ::fcntl(g_tubo[1], F_SETFL, ::fcntl(g_tubo[1], F_GETFL) | O_NONBLOCK);
  try {
    std::thread(vigilar).detach();  // lives as long as the process
  } catch (const std::system_error&) {
    return -1;
  }
  struct sigaction accion = {};
  accion.sa_handler = al_recibir_senal;
  sigemptyset(&accion.sa_mask);
  accion.sa_flags = SA_RESTART;
  for (int senal : {SIGINT, SIGTERM, SIGHUP}) {
    if (::sigaction(senal, &accion, nullptr) != 0) return -1;
  }
  return 0;
}

}  // namespace

int instalar_manejador_consola(ManejadorConsola manejador) {
  g_manejador.store(manejador);
  static std::once_flag una_vez;
  static int resultado = -1;
  std::call_once(una_vez, [] { resultado = preparar(); });
  return resultado;
}

}  // namespace plataforma
