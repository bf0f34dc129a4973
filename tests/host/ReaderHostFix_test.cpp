// Tests of the Fix-kind host reader over a real loopback connection: the
// host's end is a plain socket, the session's writer and the client's local
// writer are stand-ins on real queues.
#include "host/ReaderHostFix.h"

#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/campos_prueba.h"
#include "common/fix_prueba.h"
#include "host/lector_prueba.h"
#include "records/unidades.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class LectorFix : public prueba::LectorPrueba<ReaderHostFix> {
 protected:
  LectorFix() { prueba_.fijar("TIME_QUEUE", "1"); }

  void arrancar() { LectorPrueba::arrancar(9); }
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

// A block from the host whose length field is 4 EBCDIC digits crosses
// whole, and the message after it too; any other field of the shared table
// ends the session with the damaged-unit line and the local writer hung up,
// nothing of it forwarded.
class LectorFixCampos : public LectorFix, public ::testing::WithParamInterface<prueba::CampoLargo> {};

TEST_P(LectorFixCampos, OnlyFourEbcdicDigitsMakeABlockLength) {
  arrancar();
  const std::string bloque = prueba::bloque_fix_con_campo(GetParam());
  enviar(bloque + prueba::orden_fix(1));
  MbPtr mb = local_.tomar();
  ASSERT_TRUE(mb);
  if (GetParam().reenviado()) {
    EXPECT_EQ(DATOS, mb->msg_type());
    EXPECT_EQ(bloque, prueba::texto(mb));
    mb = local_.tomar();
    ASSERT_TRUE(mb);
    EXPECT_EQ(prueba::orden_fix(1), prueba::texto(mb));
    EXPECT_THAT(prueba_.log(), Not(HasSubstr("UNIDAD DANADA")));
    return;
  }
  EXPECT_EQ(HANGUP, mb->msg_type());
  EXPECT_TRUE(prueba_.esperar_log("ReaderHostFix9::svc()=>ERROR UNIDAD DANADA indice=0 cabecera=" +
                                  prueba::hexa(bloque.substr(0, kCabeceraBloque)) + "\n"));
}

INSTANTIATE_TEST_SUITE_P(Campos, LectorFixCampos, ::testing::ValuesIn(prueba::campos_largo()),
                         prueba::nombre_campo);

// The writer stops the reader while a message waits for room in the local
// writer's queue: the reader ends at once and quietly, without waiting out
// TIME_QUEUE or reporting the put it gave up.
TEST_F(LectorFix, StoppedWhileAMessageWaitsForRoomItEndsAtOnceAndQuietly) {
  prueba_.fijar("TIME_QUEUE", "30");
  local_.cola().high_water_mark(1);
  local_.cola().low_water_mark(1);
  arrancar();
  enviar(prueba::orden_fix(1) + prueba::orden_fix(2));
  ASSERT_TRUE(prueba::esperar_veces(prueba_, "ReaderHostFix9::svc()=>update workspace", 2));
  const auto inicio = std::chrono::steady_clock::now();
  parar();
  const double segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
  EXPECT_LT(segundos, 1.0) << "the stop waited";
  EXPECT_EQ(1u, local_.cola().message_count());
  EXPECT_THAT(prueba_.log(), Not(HasSubstr("ERROR ENCOLANDO DATOS PARA LOCAL")));
}

}  // namespace
