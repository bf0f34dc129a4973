// consola_windows.cpp -- console control events; Windows already calls the
// handler on a thread of its own, one per event.
#include "platform/consola.h"

#include <atomic>
#include <windows.h>

namespace plataforma {
namespace {

std::atomic<ManejadorConsola> g_manejador{nullptr};

BOOL WINAPI al_recibir_evento(DWORD) {
  if (ManejadorConsola manejador = g_manejador.load()) manejador();
  return TRUE;  // handled: the system's default handler must not end the process
}

}  // namespace

int instalar_manejador_consola(ManejadorConsola manejador) {
  g_manejador.store(manejador);
  return ::SetConsoleCtrlHandler(al_recibir_evento, TRUE) ? 0 : -1;
}

}  // namespace plataforma
