// Tests of the Fix-kind local reader over a real loopback connection, with
// a stand-in for the host writer.
#include "local/LocalReaderFix.h"

#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/campos_prueba.h"
#include "common/estado_prueba.h"
#include "common/par_tcp.h"
#include "local/bloques_prueba.h"
#include "local/host_doble.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The byte that ends each field of a FIX message.
const char kSoh = '\x01';

// A FIX message whose body is `cuerpo` (its BodyLength is the body's size).
std::string fix(const std::string& cuerpo) {
  // The checksum field is a fixed text and is not computed. A body of 35=0 and its separator is 5
  // bytes, which gives 9=5 and a message of 26 bytes.
  return std::string("8=FIX.4.4") + kSoh + "9=" + std::to_string(cuerpo.size()) + kSoh + cuerpo + "10=123" +
         kSoh;
}

class LectorFix : public ::testing::Test {
 protected:
  LectorFix() {
    prueba_.fijar("TIMEOUT", "2");
    prueba_.fijar("TIME_QUEUE", "1");
  }
  ~LectorFix() override {
    if (lector_) lector_->detener();
  }

  void arrancar() {
    handle_ = par_.servidor().get_handle();
    // The reader gets the address of handle_, not its value, so handle_ must stay in place while
    // the reader lives.
    lector_.reset(new LocalReaderFix(&host_, &host_, &handle_, 3, nullptr, 0, prueba_.estado(), "KORDLV"));
    // The number appears in the reader's log lines, which the tests look for as LocalReaderFix9.
    lector_->set_numero(9);
    ASSERT_EQ(0, lector_->iniciar());
  }

  void enviar(const std::string& datos) {
    // A short send fails here, so that a later check does not blame the reader for bytes that
    // never left.
    ASSERT_EQ(static_cast<ssize_t>(datos.size()), par_.cliente().send_n(datos.data(), datos.size()));
  }

  prueba::EstadoPrueba prueba_;
  prueba::ParTcp par_;
  prueba::HostDoble host_;
  ACE_HANDLE handle_ = ACE_INVALID_HANDLE;
  std::unique_ptr<LocalReaderFix> lector_;
};

TEST_F(LectorFix, EachFixMessageOrBlockBecomesOneDataMessage) {
  arrancar();
  // The literals are broken after each \x01 because a hex escape takes in all the hex digits that
  // follow: \x0149 would be read as one character.
  const std::vector<std::string> unidades = {fix("35=D\x01"
                                                 "49=AGENTE\x01"
                                                 "56=MERCADO\x01"),
                                             fix(std::string(1200, 'x') + kSoh),
                                             prueba::bloque(kBloqueComprimido, std::string(40, 'z')),
                                             fix("35=0\x01")};
  std::string flujo;
  for (const std::string& u : unidades) flujo += u;
  // All four units go in one send, so the reader has to find the borders itself from the length in
  // each unit.
  enviar(flujo);
  for (const std::string& u : unidades) {
    MbPtr mb = host_.tomar();
    ASSERT_TRUE(mb);
    EXPECT_EQ(DATOS, mb->msg_type());
    EXPECT_EQ(u, prueba::texto(mb));
  }
  const std::string log = prueba_.log();
  EXPECT_THAT(log, HasSubstr("LocalReaderFix9::svc()\n"));
  EXPECT_THAT(log, HasSubstr("LocalReaderFix9::svc()=>lectura inicial por registro... H=10055"));
  // 45 is the block: 40 bytes of contents and a head of 5.
  EXPECT_THAT(log, HasSubstr("LocalReaderFix9::svc()=>encolando (45)\n"));
  EXPECT_THAT(log, Not(HasSubstr("Primermsj")));
}

// A block from the client whose length field is 4 EBCDIC digits crosses
// whole, and the message after it too; any other field of the shared table
// ends the connection with the damaged-unit line, nothing of it forwarded.
class LectorFixCampos : public LectorFix, public ::testing::WithParamInterface<prueba::CampoLargo> {};

TEST_P(LectorFixCampos, OnlyFourEbcdicDigitsMakeABlockLength) {
  arrancar();
  const std::string bloque = prueba::bloque_fix_con_campo(GetParam());
  const std::string despues = fix("35=0\x01");
  // The good message is sent along with the block, to show that it crosses after a valid length
  // and is not forwarded after a bad one.
  enviar(bloque + despues);
  MbPtr mb = host_.tomar();
  ASSERT_TRUE(mb);
  if (GetParam().reenviado()) {
    EXPECT_EQ(DATOS, mb->msg_type());
    EXPECT_EQ(bloque, prueba::texto(mb));
    mb = host_.tomar();
    ASSERT_TRUE(mb);
    EXPECT_EQ(despues, prueba::texto(mb));
    EXPECT_THAT(prueba_.log(), Not(HasSubstr("UNIDAD DANADA")));
    return;
  }
  // The first thing to reach the host is the error, so no byte of the damaged block was forwarded
  // before it.
  EXPECT_EQ(READERERROR, mb->msg_type());
  mb = host_.tomar();
  ASSERT_TRUE(mb);
  EXPECT_EQ(HANGUP, mb->msg_type());
  EXPECT_THAT(prueba_.log(), HasSubstr("LocalReaderFix9::svc()=>ERROR UNIDAD DANADA indice=0 cabecera=" +
                                       prueba::hexa(bloque.substr(0, kCabeceraBloque)) + "\n"));
}

INSTANTIATE_TEST_SUITE_P(Campos, LectorFixCampos, ::testing::ValuesIn(prueba::campos_largo()),
                         prueba::nombre_campo);

TEST_F(LectorFix, TheReaderEndsOnBadLengthClosedClientOrClosedWindow) {
  // With 9970 bytes of body the message is 17 + 9970 + 7 = 9994 bytes long, one more than the 9993
  // shown in the error line.
  const struct {
    const char* nombre;
    std::string envio;  // empty: the client closes
    bool fuera_de_horario;
    const char* linea;
  } kCasos[] = {
      {"BodyLength giving 9994", fix(std::string(9970, 'x')), false,
       "LocalReaderFix9=\tREG_ReadFix>ERROR LONGITUD (9994),(20),(9993) INVALIDA\n"},
      {"client closes", "", false, "LocalReaderFix9::svc()=>Desconexion\n"},
      {"trading window closed", "", true, "LocalReaderFix9::svc()=>salir thread fuera horario"},
  };
  for (const auto& caso : kCasos) {
    SCOPED_TRACE(caso.nombre);
    // Each case ends its session, so it needs a state, connection and host of its own. The
    // variable may share the name prueba with the namespace, since only namespaces and types are
    // considered before ::.
    prueba::EstadoPrueba prueba;
    prueba::ParTcp par;
    prueba::HostDoble host;
    // Set before iniciar, so the reader finds the window closed from its start.
    prueba.estado().fuerahorario = caso.fuera_de_horario;
    ACE_HANDLE handle = par.servidor().get_handle();
    LocalReaderFix lector(&host, &host, &handle, 3, nullptr, 0, prueba.estado(), "KORDLV");
    lector.set_numero(9);
    ASSERT_EQ(0, lector.iniciar());
    if (caso.envio.empty()) {
      // In the closed window case the client stays connected, so that only the window can end the
      // reader.
      if (!caso.fuera_de_horario) par.cliente().close();
    } else {
      par.cliente().send_n(caso.envio.data(), caso.envio.size());
    }
    MbPtr mb = host.tomar();
    ASSERT_TRUE(mb);
    EXPECT_EQ(READERERROR, mb->msg_type());
    mb = host.tomar();
    ASSERT_TRUE(mb);
    EXPECT_EQ(HANGUP, mb->msg_type());
    // Stops the reader before the log is read, so that its last lines are there.
    lector.detener();
    EXPECT_THAT(prueba.log(), HasSubstr(caso.linea));
    EXPECT_THAT(prueba.log(), HasSubstr("LocalReaderFix9::svc()=>ENCOLANDO HANGUP AL WRITER-HOST\n"));
  }
}

}  // namespace
