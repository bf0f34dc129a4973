// lector_prueba.h -- a host reader of either kind over a real loopback
// connection: the host's end is a plain socket, the session's writer and
// the client's local writer are stand-ins on real queues.
#ifndef KOR_TESTS_HOST_LECTOR_PRUEBA_H
#define KOR_TESTS_HOST_LECTOR_PRUEBA_H

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/estado_prueba.h"
#include "common/par_tcp.h"
#include "host/LectorHost.h"
#include "local/host_doble.h"
#include "records/EstadoSesion.h"

namespace prueba {

template <class Lector>
class LectorPrueba : public ::testing::Test {
 protected:
  ~LectorPrueba() override { parar(); }

  // A reader numbered `id` on a new connection from the host.
  void arrancar(int id) {
    par_.reset(new ParTcp());
    EnlacesReader enlaces;
    enlaces.stream = &par_->servidor();
    enlaces.lw = &local_;
    enlaces.conexion = &writer_;
    enlaces.sesion = &sesion_;
    lector_.reset(new Lector(enlaces, prueba_.estado()));
    lector_->set_id(id);
    ASSERT_EQ(0, lector_->iniciar(nullptr, 0));
  }

  // What the writer does: shut the stream down, then stop the reader.
  void parar() {
    if (!lector_) return;
    par_->servidor().close_reader();
    lector_->detener();
    lector_.reset();
  }

  // The host sends `datos`.
  void enviar(const std::string& datos) {
    ASSERT_EQ(static_cast<ssize_t>(datos.size()), par_->cliente().send_n(datos.data(), datos.size()));
  }

  EstadoPrueba prueba_;
  std::unique_ptr<ParTcp> par_;
  HostDoble local_;   // the client's local writer
  HostDoble writer_;  // the session's host writer (its connection state)
  EstadoSesion sesion_;
  std::unique_ptr<Lector> lector_;
};

// Waits until the log of `prueba` holds `texto` at least `veces` times;
// false after 10 s.
inline bool esperar_veces(const EstadoPrueba& prueba, const std::string& texto, int veces) {
  const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const std::string log = prueba.log();
    int vistas = 0;
    for (size_t p = log.find(texto); p != std::string::npos; p = log.find(texto, p + texto.size())) ++vistas;
    if (vistas >= veces) return true;
    if (std::chrono::steady_clock::now() > fin) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace prueba

#endif  // KOR_TESTS_HOST_LECTOR_PRUEBA_H
