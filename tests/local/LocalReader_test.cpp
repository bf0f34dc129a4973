// Tests of the local reader over a real loopback connection, with a
// stand-in for the host writer; blocks are taken apart with system zlib and
// OpenSSL.
#include "local/LocalReader.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/campos_prueba.h"
#include "common/estado_prueba.h"
#include "common/par_tcp.h"
#include "local/bloques_prueba.h"
#include "local/host_doble.h"
#include "platform/sockets.h"
#include "records/unidades.h"

namespace {

using prueba::ebcdic;
using prueba::registro;
using ::testing::HasSubstr;
using ::testing::Not;

class Lector : public ::testing::Test {
 protected:
  Lector() {
    prueba_.fijar("TMAX", "100");
    prueba_.fijar("MMAX", "50000");
    prueba_.fijar("ROL", "NGMC");
    prueba_.fijar("TIME_QUEUE", "1");
    tiempos_.espera_clave = ACE_Time_Value(0, 20000);
  }
  ~Lector() override {
    if (lector_) lector_->detener();
  }

  void arrancar() {
    handle_ = par_.servidor().get_handle();
    lector_.reset(
        new LocalReader(&host_, &host_, &handle_, 3, nullptr, 0, prueba_.estado(), "KORDLV", tiempos_));
    lector_->set_numero(7);
    ASSERT_EQ(0, lector_->iniciar());
  }

  void enviar(const std::string& datos) {
    ASSERT_EQ(static_cast<ssize_t>(datos.size()), par_.cliente().send_n(datos.data(), datos.size()));
  }

  // Waits until the reader has taken every byte sent so far.
  void esperar_leido() {
    const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int pendientes = 1;
    while (plataforma::bytes_pendientes(handle_, &pendientes) == 0 && pendientes > 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), fin) << "the reader stopped reading";
      std::this_thread::yield();
    }
  }

  MbPtr tomar(TipoMensaje tipo) {
    MbPtr mb = host_.tomar();
    EXPECT_TRUE(mb) << "nothing reached cola_host";
    if (mb) {
      EXPECT_EQ(tipo, mb->msg_type());
    }
    return mb;
  }

  // The next message of cola_host is a data message holding `esperado`.
  void esperar_datos(const std::string& esperado) {
    MbPtr mb = tomar(DATOS);
    ASSERT_TRUE(mb);
    ASSERT_EQ(esperado, prueba::texto(mb));
  }

  // A reader whose host queue is full: Primermsj and the first record fill
  // it, and the second record waits for room.
  void llenar_cola_host() {
    host_.cola().high_water_mark(64);
    host_.cola().low_water_mark(64);
    arrancar();
    std::string registros;
    for (int i = 0; i < 4; ++i) registros += registro(100, static_cast<char>('A' + i));
    enviar(registros);
    const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (host_.cola().message_count() < 2) {
      ASSERT_LT(std::chrono::steady_clock::now(), fin) << "the queue never filled";
      std::this_thread::yield();
    }
  }

  void esperar_fin_con_readererror() {
    tomar(READERERROR);
    tomar(HANGUP);
    EXPECT_TRUE(prueba_.esperar_log("LocalReader7::svc()=>ENCOLANDO HANGUP AL WRITER-HOST\n"));
  }

  prueba::EstadoPrueba prueba_;
  prueba::ParTcp par_;
  prueba::HostDoble host_;
  TiemposLocales tiempos_;
  ACE_HANDLE handle_ = ACE_INVALID_HANDLE;
  std::unique_ptr<LocalReader> lector_;
};

TEST_F(Lector, RecordByRecordForwardsPrimermsjThenEveryRecordAsSoonAsItIsWhole) {
  prueba_.estado().log->set_nivel(0);
  arrancar();
  const std::string primero = registro(40, 'A', "KOR1");
  enviar(primero);
  esperar_datos(ebcdic("00090KOR1."));
  esperar_datos(primero);

  // A 15-byte record, a heartbeat, a 200-byte record, a 5-byte record and a
  // 3000-byte record, sent in two pieces cut at each offset: every unit
  // whole in the first piece reaches cola_host before the second is sent.
  struct Unidad {
    std::string bytes;
    bool reenviada;
  };
  const std::vector<Unidad> unidades = {{registro(15, 'B'), true},
                                        {prueba::latido_texto(), false},
                                        {registro(200, 'C'), true},
                                        {registro(5, 'D', ""), true},
                                        {registro(3000, 'E'), true}};
  std::string flujo;
  for (const Unidad& u : unidades) flujo += u.bytes;
  for (size_t corte = 1; corte < flujo.size(); corte += corte < 260 ? 1 : 97) {
    SCOPED_TRACE(corte);
    size_t siguiente = 0;
    size_t fin = 0;
    enviar(flujo.substr(0, corte));
    esperar_leido();
    for (; siguiente < unidades.size() && fin + unidades[siguiente].bytes.size() <= corte; ++siguiente) {
      fin += unidades[siguiente].bytes.size();
      if (unidades[siguiente].reenviada) esperar_datos(unidades[siguiente].bytes);
    }
    enviar(flujo.substr(corte));
    esperar_leido();
    for (; siguiente < unidades.size(); ++siguiente) {
      if (unidades[siguiente].reenviada) esperar_datos(unidades[siguiente].bytes);
    }
    if (HasFatalFailure()) return;
  }
}

TEST_F(Lector, ClientCloseSendsReadererrorThenHangup) {
  arrancar();
  const std::string r = registro(120, 'A', "AGT9");
  enviar(r);
  esperar_datos(ebcdic("00090AGT9."));
  esperar_datos(r);
  par_.cliente().close();
  esperar_fin_con_readererror();
  const std::string log = prueba_.log();
  EXPECT_THAT(log, HasSubstr("LocalReader7::svc()=>Primermsj\n"));
  EXPECT_THAT(log, HasSubstr("LocalReader7::svc()=>Primermsj EBCDICTOASCII agente AGT9\n"));
  EXPECT_THAT(log, HasSubstr("LocalReader7::svc()=>Envio al WriterHost Primermsj\n"));
  EXPECT_THAT(log, HasSubstr("LocalReader7::Svc() indice=0, largo=120, Length 120\n"));
  EXPECT_THAT(log, HasSubstr("LocalReader7::svc()=>ERROR Desconexion\n"));
  EXPECT_THAT(log, HasSubstr("LocalReader7::svc()=>saliendo..."));
  EXPECT_THAT(log, HasSubstr("LocalReader7::svc()=> FIN"));
}

TEST_F(Lector, ADamagedHeadEndsTheConnectionWithALevelZeroLine) {
  prueba_.estado().log->set_nivel(0);
  arrancar();
  const std::string r = registro(30);
  // A block head whose length (3) is shorter than the head itself.
  enviar(r + prueba::campo(3) + std::string(1, kBloqueComprimido) + "resto");
  esperar_datos(ebcdic("00090KOR1."));
  esperar_datos(r);
  esperar_fin_con_readererror();
  EXPECT_THAT(prueba_.log(),
              HasSubstr("LocalReader7::svc()=>ERROR UNIDAD DANADA indice=30 cabecera=F0F0F0F301\n"));
}

// Every length field of the shared table, read record by record and
// gathered into blocks: a unit whose field is 4 EBCDIC digits crosses whole
// between the records around it; any other ends the connection with the
// damaged-unit line, after the records before it and without a byte of it
// or of what follows.
class LectorCampos : public Lector,
                     public ::testing::WithParamInterface<std::tuple<prueba::CampoLargo, bool>> {};

TEST_P(LectorCampos, OnlyFourEbcdicDigitsMakeALength) {
  const prueba::CampoLargo& campo = std::get<0>(GetParam());
  const bool bloques = std::get<1>(GetParam());
  if (bloques) {
    prueba_.fijar("ROL", "MCAS");
    host_.sesion().set_respuesta();
  }
  arrancar();
  const std::string antes = registro(30, 'A');
  const std::string unidad = prueba::unidad_con_campo(campo);
  const std::string despues = registro(40, 'B');
  enviar(antes + unidad + despues);
  esperar_datos(ebcdic("00090KOR1."));
  const std::string esperado = campo.reenviado() ? antes + unidad + despues : antes;
  std::string recibido;
  while (recibido.size() < esperado.size()) {
    MbPtr mb = tomar(DATOS);
    ASSERT_TRUE(mb);
    recibido += bloques ? prueba::abrir_bloque(prueba::texto(mb), "") : prueba::texto(mb);
  }
  EXPECT_EQ(esperado, recibido);
  if (campo.reenviado()) {
    EXPECT_FALSE(host_.tomar(0));
    EXPECT_THAT(prueba_.log(), Not(HasSubstr("UNIDAD DANADA")));
    return;
  }
  esperar_fin_con_readererror();
  EXPECT_THAT(prueba_.log(), HasSubstr("LocalReader7::svc()=>ERROR UNIDAD DANADA indice="));
  EXPECT_THAT(prueba_.log(), HasSubstr(" cabecera=" + prueba::hexa(unidad.substr(0, kCabeceraBloque)) + "\n"));
}

INSTANTIATE_TEST_SUITE_P(Campos, LectorCampos,
                         ::testing::Combine(::testing::ValuesIn(prueba::campos_largo()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<LectorCampos::ParamType>& info) {
                           return std::string(std::get<0>(info.param).nombre) +
                                  (std::get<1>(info.param) ? "InBlocks" : "RecordByRecord");
                         });

// detener ends a reader that waits in a read without a time limit, or for a
// host that is not connected (which sends no READERERROR).
class LectorDetener : public Lector, public ::testing::WithParamInterface<bool> {};

TEST_P(LectorDetener, DetenerEndsTheThreadAndItsWait) {
  const bool conectado = GetParam();
  host_.conectado = conectado;
  arrancar();
  if (conectado) {
    ASSERT_TRUE(prueba_.esperar_log("[BYTES=5]...sin timeout"));
  }
  EXPECT_EQ(0, lector_->detener());
  EXPECT_EQ(0u, lector_->thr_count());
  if (conectado) tomar(READERERROR);
  tomar(HANGUP);
  EXPECT_FALSE(host_.tomar(0));
  const std::string log = prueba_.log();
  EXPECT_THAT(log, HasSubstr("LocalReader7::detener()=>1\n"));
  EXPECT_THAT(log, HasSubstr("LocalReader7::detener()=> esperando fin...\n"));
  EXPECT_THAT(log, HasSubstr("LocalReader7::detener()=>fin\n"));
}

INSTANTIATE_TEST_SUITE_P(Esperas, LectorDetener, ::testing::Values(true, false));

TEST_F(Lector, ADeactivatedHostQueueEndsAReaderWaitingForRoom) {
  llenar_cola_host();
  host_.conectado = false;  // the host writer drops the host connection
  host_.cola().deactivate();
  EXPECT_TRUE(prueba_.esperar_log("LocalReader7::svc()=>ERROR ENCOLANDO DATOS PARA HOST\n"));
  EXPECT_TRUE(prueba_.esperar_log("LocalReader7::svc()=>ERROR ENCOLANDO HANGUP AL WRITER-HOST"));
  lector_->detener();
  EXPECT_THAT(prueba_.log(), Not(HasSubstr("DIAGNOSTICO")));
}

// detener also ends a reader that waits for room in a full host queue; its
// last messages then give up too, and the host writer learns of the end from
// its queue, which fails.
TEST_F(Lector, DetenerEndsAReaderWaitingForRoom) {
  llenar_cola_host();
  EXPECT_EQ(0, lector_->detener());
  EXPECT_EQ(0u, lector_->thr_count());
  EXPECT_EQ(ACE_Message_Queue_Base::DEACTIVATED, host_.cola().state());
}

// Block mode: kind 1 blocks, or kind 2 once the session key is there.
class LectorBloques : public Lector, public ::testing::WithParamInterface<bool> {};

TEST_P(LectorBloques, RecordsArriveInBlocksThatUnpackToExactlyTheRecords) {
  const bool cifrado = GetParam();
  prueba_.fijar("ROL", "MCAS");
  host_.sesion().set_respuesta();
  host_.sesion().set_encriptar(cifrado);
  arrancar();
  std::string enviados;
  for (int i = 0; i < 300; ++i) enviados += registro(100 + i * 37 % 301, static_cast<char>('A' + i % 7));
  enviar(enviados);
  esperar_datos(ebcdic("00090KOR1."));
  const std::string clave = prueba::clave_prueba();
  if (cifrado) {
    // The first block waits for the key that the host reader derives.
    ASSERT_TRUE(prueba_.esperar_log("comparacion 0"));
    host_.sesion().set_clave(reinterpret_cast<const unsigned char*>(clave.data()));
  }
  std::string recibidos;
  while (recibidos.size() < enviados.size()) {
    MbPtr mb = tomar(DATOS);
    ASSERT_TRUE(mb);
    const std::string unidad = prueba::texto(mb);
    ASSERT_EQ(cifrado ? kBloqueCifrado : kBloqueComprimido, unidad[kLargoCampo]);
    ASSERT_EQ(static_cast<int>(unidad.size()), largo_campo(unidad.data()));
    recibidos += prueba::abrir_bloque(unidad, clave);
  }
  EXPECT_EQ(enviados, recibidos);
  const std::string log = prueba_.log();
  EXPECT_THAT(log, HasSubstr("LocalReader7::svc() esMCAS.\n"));
  EXPECT_THAT(log, HasSubstr("LocalReader7::svc()=>encolando ("));
  EXPECT_THAT(log, HasSubstr("LocalReader7::svc()=>Q-HOST=> Count="));
  if (cifrado) {
    EXPECT_THAT(log, HasSubstr("LocalReader7::svc() clave de encripcion.\n"));
    EXPECT_THAT(log, HasSubstr("clave len=32 sha256="));
    EXPECT_THAT(log, Not(HasSubstr(clave.substr(0, 16))));
    EXPECT_THAT(log, Not(HasSubstr(prueba::hexa(clave.substr(0, 8)))));
  }
}

INSTANTIATE_TEST_SUITE_P(Cifrado, LectorBloques, ::testing::Values(false, true));

TEST_F(Lector, NoBlockExceedsTheLengthFieldEvenForIncompressibleRecords) {
  prueba_.estado().log->set_nivel(0);
  prueba_.fijar("ROL", "MCAS");
  const std::string clave = prueba::clave_prueba();
  host_.sesion().set_clave(reinterpret_cast<const unsigned char*>(clave.data()));
  host_.sesion().set_respuesta();
  host_.sesion().set_encriptar(true);
  arrancar();
  // Compressible records first (the block grows with their compression),
  // then records that do not compress, one of which cannot fit a block even
  // alone, and a compressible one of the largest size.
  std::string enviados;
  for (int i = 0; i < 150; ++i) enviados += registro(400, static_cast<char>('A' + i % 3));
  for (int i = 0; i < 30; ++i) enviados += prueba::registro_aleatorio(2000 + i * 239 % 7000, i);
  const std::string sin_cabida = prueba::registro_aleatorio(10000, 99);
  enviados += sin_cabida + registro(10000, 'Z');
  for (int i = 0; i < 10; ++i) enviados += prueba::registro_aleatorio(900 + i * 311, 100 + i);
  enviar(enviados);
  esperar_datos(ebcdic("00090KOR1."));

  std::string recibidos;
  int registros_solos = 0;
  while (recibidos.size() < enviados.size()) {
    MbPtr mb = tomar(DATOS);
    ASSERT_TRUE(mb);
    const std::string unidad = prueba::texto(mb);
    if (!es_tipo_bloque(unidad[kLargoCampo])) {
      EXPECT_EQ(sin_cabida, unidad);
      ++registros_solos;
      recibidos += unidad;
      continue;
    }
    ASSERT_LE(unidad.size(), 9999u);
    ASSERT_EQ(static_cast<int>(unidad.size()), largo_campo(unidad.data()));
    recibidos += prueba::abrir_bloque(unidad, clave);
  }
  EXPECT_EQ(enviados, recibidos);
  EXPECT_EQ(1, registros_solos);
}

TEST_F(Lector, BeforeTheHostAnswersRecordsGoOneByOneThenInBlocks) {
  prueba_.fijar("ROL", "MCAS");
  arrancar();
  const std::string a = registro(60, 'A'), b = registro(70, 'B'), c = registro(80, 'C');
  enviar(a + b + c);
  esperar_datos(ebcdic("00090KOR1."));
  esperar_datos(a);
  esperar_datos(b);
  esperar_datos(c);
  host_.sesion().set_respuesta();
  enviar(c + b + a);
  MbPtr mb = tomar(DATOS);
  ASSERT_TRUE(mb);
  EXPECT_EQ(c + b + a, prueba::abrir_bloque(prueba::texto(mb), ""));
}

TEST_F(Lector, RecordsGatheredWhenTheClientClosesStillGoToTheHost) {
  prueba_.fijar("ROL", "MCAS");
  prueba_.fijar("TMAX", "60000");  // the window does not run out in this test
  host_.sesion().set_respuesta();
  arrancar();
  const std::string r = registro(300, 'A') + registro(200, 'B');
  enviar(r);
  esperar_datos(ebcdic("00090KOR1."));
  ASSERT_TRUE(prueba_.esperar_log("LocalReader7::svc()=> bloque. len=500\n"));
  par_.cliente().close();
  MbPtr mb = tomar(DATOS);
  ASSERT_TRUE(mb);
  EXPECT_EQ(r, prueba::abrir_bloque(prueba::texto(mb), ""));
  esperar_fin_con_readererror();
}

}  // namespace
