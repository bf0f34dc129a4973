// escritor_prueba.h -- a fixture that serves a real loopback client with a
// local writer (standard or Fix kind) bound to a stand-in host writer, the
// way the acceptor does: accept into the handler's stream, then open it.
#ifndef KOR_TESTS_LOCAL_ESCRITOR_PRUEBA_H
#define KOR_TESTS_LOCAL_ESCRITOR_PRUEBA_H

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include <ace/INET_Addr.h>
#include <ace/OS_NS_sys_time.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>
#include <ace/Thread_Manager.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/campos_prueba.h"
#include "common/estado_prueba.h"
#include "common/par_tcp.h"
#include "local/EscritorLocal.h"
#include "local/bloques_prueba.h"
#include "local/host_doble.h"

namespace prueba {

class EscritorPrueba : public ::testing::Test {
 protected:
  EscritorPrueba() {
    prueba_.fijar("ROL", "NGMC");
    prueba_.fijar("TMAX", "50");
    prueba_.fijar("MMAX", "50000");
    prueba_.fijar("TIMEOUT", "5");
    prueba_.fijar("TIME_QUEUE", "1");
    prueba_.fijar("HOST_QUEUE_BUFFER_HIGH", "40960000");
    prueba_.fijar("HOST_QUEUE_BUFFER_LOW", "40480000");
    prueba_.fijar("TCP_KEEPALIVE", "1");
    prueba_.fijar("TCP_KEEPIDLE", "1");
    prueba_.fijar("TCP_KEEPINTVL", "1");
    prueba_.fijar("TCP_NODELAY", "1");
    tiempos_.espera_clave = ACE_Time_Value(0, 20000);
  }
  ~EscritorPrueba() override {
    if (abierto_ && !terminado_) {
      colgar();
      esperar_fin();
    }
    borrar();
    cliente_.close();
  }

  // A new writer, as the acceptor makes it. ACE_Svc_Handler's own operator
  // new and delete allocate and free with new char[] / delete[] (a matched
  // pair that lets the handler know it lives on the heap); GCC cannot see
  // that once they are inlined and warns.
  template <class Escritor, class... Args>
  static Escritor* nuevo(Args&&... args) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
    return new Escritor(std::forward<Args>(args)...);
#pragma GCC diagnostic pop
  }

  // Takes `escritor` (new, owned by the fixture from now on, as a session
  // owns it) without opening it: what is put then is there before its
  // thread starts.
  void preparar(EscritorLocal* escritor) {
    escritor_ = escritor;
    cola_ = escritor->obtener_cola();  // valid until the writer is deleted
  }

  // Accepts a loopback client into `escritor` (taken as preparar does,
  // unless it already was) and opens it.
  void abrir(EscritorLocal* escritor) {
    if (escritor != escritor_) preparar(escritor);
    ACE_INET_Addr direccion(static_cast<u_short>(0), "127.0.0.1");
    ACE_SOCK_Acceptor aceptador;
    ASSERT_EQ(0, aceptador.open(direccion, 1));
    ASSERT_EQ(0, aceptador.get_local_addr(direccion));
    ACE_Time_Value limite(5);
    ACE_SOCK_Connector conector;
    ASSERT_EQ(0, conector.connect(cliente_, direccion, &limite));
    limite = ACE_Time_Value(5);
    ASSERT_EQ(0, aceptador.accept(escritor->peer(), nullptr, &limite));
    ACE_INET_Addr local;
    cliente_.get_local_addr(local);
    puerto_ = local.get_port_number();
    ASSERT_EQ(0, escritor->open(nullptr));
    abierto_ = true;
  }

  void poner(MbPtr mb) { ASSERT_NE(-1, encolar(*cola_, mb, LimiteCola::ninguno)); }
  void poner(const std::string& datos) { poner(crear_mensaje(datos.data(), datos.size())); }
  void colgar() { poner(crear_estado(HANGUP)); }
  // Puts a record behind one that ends the writer: an ended writer
  // deactivates its queue, so the put may be refused; a record taken all the
  // same must never reach the client.
  void poner_tras_fin(const std::string& datos) {
    MbPtr mb = crear_mensaje(datos.data(), datos.size());
    encolar(*cola_, mb, LimiteCola::cero);
  }

  // Waits until the writer's local reader has ended its thread (a queued
  // HANGUP shows that it is ending, not that it has ended); false after 30 s.
  bool esperar_fin_lector() {
    const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (escritor_->lector_activo()) {
      if (std::chrono::steady_clock::now() > fin) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Waits until the writer's thread (and its reader's) has fully ended,
  // then deletes the writer, as its session's owner does.
  void esperar_fin() {
    ACE_Time_Value plazo = ACE_OS::gettimeofday() + ACE_Time_Value(30);
    ASSERT_EQ(0, hilos_.wait(&plazo)) << "the writer did not end";
    terminado_ = true;
    borrar();
  }

  void borrar() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
    delete escritor_;
#pragma GCC diagnostic pop
    escritor_ = nullptr;
    cola_ = nullptr;
  }

  // Reads exactly `n` bytes from the client's side.
  std::string leer(size_t n, int segundos = 10) { return leer_exacto(cliente_, n, segundos); }

  // Everything the writer sends until it closes the connection.
  std::string leer_hasta_fin() {
    std::string datos;
    char trozo[65536];
    for (;;) {
      ACE_Time_Value limite(10);
      const ssize_t n = cliente_.recv(trozo, sizeof trozo, &limite);
      if (n <= 0) break;
      datos.append(trozo, static_cast<size_t>(n));
    }
    return datos;
  }

  // The writer's name, which begins its lines.
  virtual std::string nombre() const = 0;

  // One row of the length-field table through an open writer: `previo` (a
  // record, or nothing) and a kind-1 block of `registros`, which hold
  // `unidad` (its field the row's) at offset 30, then a record. A field of 4
  // EBCDIC digits: the client gets all of it. Any other: the client gets
  // `si_danada` and nothing after it, and the writer ends with the
  // damaged-unit line.
  void comprobar_campo(const CampoLargo& campo, const std::string& previo, const std::string& registros,
                       const std::string& unidad, const std::string& si_danada) {
    const std::string r = registro(50, 'A');
    if (!previo.empty()) poner(previo);
    poner(bloque(kBloqueComprimido, comprimir_zlib(registros)));
    if (campo.reenviado()) {
      poner(r);
      const std::string esperado = previo + registros + r;
      EXPECT_EQ(esperado, leer(esperado.size()));
      colgar();
      esperar_fin();
      EXPECT_THAT(prueba_.log(), ::testing::Not(::testing::HasSubstr("UNIDAD DANADA")));
      return;
    }
    poner_tras_fin(r);
    EXPECT_EQ(si_danada, leer_hasta_fin());
    esperar_fin();
    EXPECT_THAT(prueba_.log(),
                ::testing::HasSubstr(nombre() + "::svc()=>ERROR UNIDAD DANADA indice=30 cabecera=" +
                                     hexa(unidad.substr(0, kCabeceraBloque)) + "\n"));
  }

  EstadoPrueba prueba_;
  HostDoble host_;
  TiemposLocales tiempos_;
  ACE_Thread_Manager hilos_;
  ACE_SOCK_Stream cliente_;
  int puerto_ = 0;
  Cola* cola_ = nullptr;
  EscritorLocal* escritor_ = nullptr;
  bool abierto_ = false;
  bool terminado_ = false;
};

}  // namespace prueba

#endif  // KOR_TESTS_LOCAL_ESCRITOR_PRUEBA_H
