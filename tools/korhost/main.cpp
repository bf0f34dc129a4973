// main.cpp -- korhost, a market-host simulator: it answers the agent's
// presentations, echoes and packs records, generates records and
// heartbeats, and fills FIX orders, so the agent can be seen at work
// without the real market.
#include <cstdio>
#include <mutex>
#include <string>

#include <ace/OS_main.h>

#include "platform/consola.h"
#include "platform/senales.h"
#include "tools/comun/Pantalla.h"
#include "tools/korhost/OpcionesHost.h"
#include "tools/korhost/Simulador.h"

namespace {

const int kSalidaOpciones = 1;
const int kSalidaEscucha = 2;

// The simulator a stop request reaches. The console handler runs on a
// thread of its own and may come at any time, even while main() lets go of
// the simulator.
std::mutex g_mtx;
Simulador* g_simulador = nullptr;  // guarded by g_mtx

void al_detener() {
  std::lock_guard<std::mutex> guard(g_mtx);
  if (g_simulador != nullptr) g_simulador->detener();
}

void publicar(Simulador* simulador) {
  std::lock_guard<std::mutex> guard(g_mtx);
  g_simulador = simulador;
}

}  // namespace

int ACE_TMAIN(int argc, ACE_TCHAR* argv[]) {
  OpcionesHost opciones;
  std::string error;
  if (!leer_opciones_host(argc, argv, &opciones, &error)) {
    std::fprintf(stderr, "korhost: %s\n%s", error.c_str(), kUsoHost);
    return kSalidaOpciones;
  }
  plataforma::ignorar_escritura_sin_lector();
  herramientas::Pantalla pantalla("korhost", opciones.silencio);
  Simulador simulador(opciones, pantalla);
  if (!simulador.abrir()) return kSalidaEscucha;
  publicar(&simulador);
  if (plataforma::instalar_manejador_consola(al_detener) != 0) {
    pantalla.error("Ctrl+C and SIGTERM cannot be caught; they will end the simulator abruptly");
  }
  pantalla.aviso("ready; Ctrl+C ends");
  simulador.correr();
  // Stop requests no longer reach the simulator before it closes the
  // reactor they are written to.
  publicar(nullptr);
  simulador.cerrar();
  pantalla.aviso("stopped");
  return 0;
}
