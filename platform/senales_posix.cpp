// senales_posix.cpp -- signal dispositions on POSIX. SIGUSR1 reaches the log
// as the stop signals reach the agent (senal_a_hilo_posix.h).
#include "platform/senales.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>

#include "platform/senal_a_hilo_posix.h"

namespace plataforma {
namespace {

std::atomic<AvisoSenal> g_manejador{nullptr};

}  // namespace

void ignorar_escritura_sin_lector() { std::signal(SIGPIPE, SIG_IGN); }

int instalar_reapertura_log(ManejadorReapertura manejador) {
  g_manejador.store(manejador);
  static std::once_flag una_vez;
  static int resultado = -1;
  static int error = 0;
  std::call_once(una_vez, [] {
    resultado = senales_a_hilo({SIGUSR1}, &g_manejador);
    error = errno;
  });
  if (resultado != 0) errno = error;
  return resultado;
}

}  // namespace plataforma
