// consola_posix.cpp -- console stop signals turned into calls on a watcher
// thread: the signal handler only writes a byte to a pipe (the one thing it
// may safely do); the watcher reads it and calls the agent's handler.
#include "platform/consola.h"

#include <atomic>
#include <csignal>
#include <mutex>

#include "platform/senal_a_hilo_posix.h"

namespace plataforma {
namespace {

std::atomic<AvisoSenal> g_manejador{nullptr};

}  // namespace

int instalar_manejador_consola(ManejadorConsola manejador) {
  g_manejador.store(manejador);
  static std::once_flag una_vez;
  static int resultado = -1;
  std::call_once(una_vez, [] { resultado = senales_a_hilo({SIGINT, SIGTERM, SIGHUP}, &g_manejador); });
  return resultado;
}

}  // namespace plataforma
