// Tests of the Fix-kind host reader over a real loopback connection: the
// host's end is a plain socket, the session's writer and the client's local
// writer are stand-ins on real queues.
#include "host/ReaderHostFix.h"

#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/estado_prueba.h"
#include "common/fix_prueba.h"
#include "common/par_tcp.h"
#include "local/host_doble.h"

namespace {

using ::testing::HasSubstr;

class LectorFix : public ::testing::Test {
 protected:
  LectorFix() { prueba_.fijar("TIME_QUEUE", "1"); }
  ~LectorFix() override { parar(); }

  // A reader on a new connection from the host.
  void arrancar() {
    par_.reset(new prueba::ParTcp());
    EnlacesReader enlaces;
    enlaces.stream = &par_->servidor();
    enlaces.lw = &local_;
    enlaces.conexion = &writer_;
    lector_.reset(new ReaderHostFix(enlaces, prueba_.estado()));
    lector_->set_id(9);
    ASSERT_EQ(0, lector_->iniciar(nullptr, 0));
  }

  // What the writer does: shut the stream down, then stop the reader.
  void parar() {
    if (!lector_) return;
    par_->servidor().close_reader();
    lector_->detener();
    lector_.reset();
  }

  void enviar(const std::string& datos) {
    ASSERT_EQ(static_cast<ssize_t>(datos.size()), par_->cliente().send_n(datos.data(), datos.size()));
  }

  prueba::EstadoPrueba prueba_;
  std::unique_ptr<prueba::ParTcp> par_;
  prueba::HostDoble local_;   // the client's local writer
  prueba::HostDoble writer_;  // the session's host writer (its connection state)
  std::unique_ptr<ReaderHostFix> lector_;
};

// A message from the host reaches the local writer unchanged; whatever
// then ends the reader (the window closed, the session gone), the message
// it had read is still delivered, before the HANGUP.
TEST_F(LectorFix, AMessageReadIsDeliveredWhateverEndsTheReaderNext) {
  const struct {
    const char* nombre;
    bool fuera_de_horario;
    bool conectado;
    const char* linea;
  } kCasos[] = {
      {"the window has closed", true, true, "ReaderHostFix9::svc()=>salir thread fuera horario"},
      {"the writer is no longer connected", false, false, "==>Sin conexion "},
  };
  for (const auto& caso : kCasos) {
    SCOPED_TRACE(caso.nombre);
    prueba_.estado().fuerahorario = caso.fuera_de_horario;
    writer_.conectado = caso.conectado;
    arrancar();
    enviar(prueba::orden_fix(1).substr(0, 15));
    enviar(prueba::orden_fix(1).substr(15));
    MbPtr mensaje = local_.tomar();
    ASSERT_TRUE(mensaje);
    EXPECT_EQ(DATOS, mensaje->msg_type());
    EXPECT_EQ(prueba::orden_fix(1), prueba::texto(mensaje));
    MbPtr fin = local_.tomar();
    ASSERT_TRUE(fin);
    EXPECT_EQ(HANGUP, fin->msg_type());
    EXPECT_TRUE(prueba_.esperar_log(caso.linea));
    parar();
  }
}

}  // namespace
