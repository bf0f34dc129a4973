// host_doble.h -- a stand-in for the host writer of a connection, as the
// local tasks see it: its connection state and its queue cola_host, a real
// ACE_Message_Queue that the test drains.
#ifndef KOR_TESTS_LOCAL_HOST_DOBLE_H
#define KOR_TESTS_LOCAL_HOST_DOBLE_H

#include <atomic>
#include <string>

#include <ace/OS_NS_sys_time.h>

#include "records/EstadoSesion.h"
#include "records/interface_conexion.h"
#include "records/interface_msg_queue.h"
#include "records/mensajes.h"

namespace prueba {

class HostDoble : public interface_conexion, public interface_msg_queue {
 public:
  // Marks high enough that nothing a test sends waits for room.
  HostDoble() {
    cola_.high_water_mark(64 * 1024 * 1024);
    cola_.low_water_mark(64 * 1024 * 1024);
  }

  bool esta_conectado() override { return conectado.load(); }
  int informar_conectado(int) override { return 0; }
  int informar_desconectado(int) override { return 0; }
  int asignar_id(int valor) override {
    id = valor;
    return 0;
  }
  int puerto_lector() override { return 0; }
  EstadoSesion& sesion() override { return sesion_; }
  Cola* obtener_cola() override { return &cola_; }

  // The next message of cola_host, or null after `segundos` without one.
  MbPtr tomar(int segundos = 10) {
    InstanteCola plazo = cola_.gettimeofday();
    plazo += ACE_Time_Value(segundos);
    ACE_Message_Block* mb = nullptr;
    if (cola_.dequeue_head(mb, &plazo) == -1) return MbPtr();
    return MbPtr(mb);
  }

  Cola& cola() { return cola_; }

  std::atomic<bool> conectado{true};
  std::atomic<int> id{0};

 private:
  Cola cola_;
  EstadoSesion sesion_;
};

// The bytes of a message between its read and write positions.
inline std::string texto(const MbPtr& mb) {
  return mb ? std::string(mb->rd_ptr(), mb->length()) : std::string();
}

}  // namespace prueba

#endif  // KOR_TESTS_LOCAL_HOST_DOBLE_H
