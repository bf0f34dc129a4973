// senales_posix.cpp -- signal dispositions on POSIX. SIGUSR1 reaches the log
// as consola_posix.cpp does the stop signals: the handler only writes a byte
// to a pipe, and a watcher thread reads it and calls the agent's handler.
#include "platform/senales.h"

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

int g_tubo[2] = {-1, -1};  // set once, before the signal is caught
std::atomic<ManejadorReapertura> g_manejador{nullptr};

extern "C" void al_recibir_usr1(int) {
  const int guardado = errno;
  const char marca = 1;
  // The write end does not block: with the pipe full, a reopen is already
  // pending, and it is all the dropped request would ask for.
  const ssize_t escrito = ::write(g_tubo[1], &marca, 1);
  static_cast<void>(escrito);
  errno = guardado;
}

void vigilar() {
  for (;;) {
    char marcas[64];
    const ssize_t leido = ::read(g_tubo[0], marcas, sizeof marcas);
    if (leido > 0) {
      if (ManejadorReapertura manejador = g_manejador.load()) manejador();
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
    errno = EAGAIN;
    return -1;
  }
  struct sigaction accion = {};
  accion.sa_handler = al_recibir_usr1;
  sigemptyset(&accion.sa_mask);
  accion.sa_flags = SA_RESTART;
  return ::sigaction(SIGUSR1, &accion, nullptr);
}

}  // namespace

void ignorar_escritura_sin_lector() { std::signal(SIGPIPE, SIG_IGN); }

int instalar_reapertura_log(ManejadorReapertura manejador) {
  g_manejador.store(manejador);
  static std::once_flag una_vez;
  static int resultado = -1;
  static int error = 0;
  std::call_once(una_vez, [] {
    resultado = preparar();
    error = errno;
  });
  if (resultado != 0) errno = error;
  return resultado;
}

}  // namespace plataforma
