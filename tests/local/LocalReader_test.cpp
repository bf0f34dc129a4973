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

  // The next bytes of cola_host's data messages are `esperado`. A message
  // holds one record, or, below the level that logs each record, the
  // records of one receive one after another.
  void esperar_datos(const std::string& esperado) {
    while (pendiente_.size() < esperado.size()) {
      MbPtr mb = tomar(DATOS);
      ASSERT_TRUE(mb);
      pendiente_ += prueba::texto(mb);
    }
    ASSERT_EQ(esperado, pendiente_.substr(0, esperado.size()));
    pendiente_.erase(0, esperado.size());
  }

  // A reader whose host queue is full: Primermsj and the first record fill
  // it, and the second record waits for room (longer than any test lasts).
  void llenar_cola_host() {
    prueba_.fijar("TIME_QUEUE", "30");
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
  std::string pendiente_;  // bytes of data messages taken and not yet expected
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
// A stop is not an error: the put it gives up, and the status messages no
// one will take, leave no level-0 line.
TEST_F(Lector, DetenerEndsAReaderWaitingForRoomAtOnceAndQuietly) {
  llenar_cola_host();
  const auto inicio = std::chrono::steady_clock::now();
  EXPECT_EQ(0, lector_->detener());
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(2));
  EXPECT_EQ(0u, lector_->thr_count());
  EXPECT_EQ(ACE_Message_Queue_Base::DEACTIVATED, host_.cola().state());
  const std::string log = prueba_.log();
  EXPECT_THAT(log, Not(HasSubstr("ERROR ENCOLANDO")));
}

// A full cola_host is waited for at most TIME_QUEUE seconds, by a record
// (record by record) and by a block (MCAS) alike: the session then ends and
// what did not fit is never sent. A queue that frees up in time loses
// nothing.
class LectorColaLlena : public Lector, public ::testing::WithParamInterface<bool> {
 protected:
  // Primermsj fills the queue (its high water mark is 1 byte): each later
  // put waits until the test takes a message. Returns what the client sent.
  std::string llenar(const char* time_queue) {
    const bool mcas = GetParam();
    prueba_.estado().log->set_nivel(10);
    prueba_.fijar("TIME_QUEUE", time_queue);
    if (mcas) {
      prueba_.fijar("ROL", "MCAS");
      prueba_.fijar("TMAX", "10");
      host_.sesion().set_respuesta();
    }
    host_.cola().high_water_mark(1);
    host_.cola().low_water_mark(1);
    arrancar();
    std::string enviados;
    for (int i = 0; i < 40; ++i) enviados += registro(200 + i, static_cast<char>('A' + i % 9));
    enviar(enviados);
    // The line just before the put that waits.
    EXPECT_TRUE(prueba_.esperar_log(mcas ? "LocalReader7::svc()=>encolando (" : "LocalReader7::Svc() Bloque Length "));
    return enviados;
  }
};

TEST_P(LectorColaLlena, APutWaitsTimeQueueSecondsThenEndsTheSession) {
  llenar("2");
  const auto inicio = std::chrono::steady_clock::now();  // the put waits already
  ASSERT_TRUE(prueba_.esperar_log("LocalReader7::svc()=>ERROR ENCOLANDO DATOS PARA HOST\n"));
  const auto transcurrido = std::chrono::steady_clock::now() - inicio;
  EXPECT_GE(transcurrido, std::chrono::milliseconds(1500));
  EXPECT_LT(transcurrido, std::chrono::seconds(4));
  esperar_datos(ebcdic("00090KOR1."));
  // Then only the end: what waited was dropped.
  for (MbPtr mb = host_.tomar(); mb; mb = host_.tomar()) {
    ASSERT_NE(DATOS, mb->msg_type());
    if (mb->msg_type() == HANGUP) break;
  }
}

TEST_P(LectorColaLlena, AQueueThatFreesUpInTimeLosesNothing) {
  const std::string enviados = llenar("30");
  esperar_datos(ebcdic("00090KOR1."));
  std::string recibidos;
  while (recibidos.size() < enviados.size()) {
    MbPtr mb = tomar(DATOS);
    ASSERT_TRUE(mb);
    const std::string unidad = prueba::texto(mb);
    recibidos += es_tipo_bloque(unidad[kLargoCampo]) ? prueba::abrir_bloque(unidad, "") : unidad;
  }
  EXPECT_EQ(enviados, recibidos);
  EXPECT_THAT(prueba_.log(), Not(HasSubstr("ERROR ENCOLANDO")));
}

INSTANTIATE_TEST_SUITE_P(Modos, LectorColaLlena, ::testing::Values(false, true));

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

// No block exceeds the length field, even for records that do not compress.
// A record that cannot fit a block even alone goes as it is in a session
// that is not enciphered; in an enciphered one it would cross in clear, so
// the session ends there instead, after every record before it.
class LectorSinCabida : public Lector, public ::testing::WithParamInterface<bool> {};

TEST_P(LectorSinCabida, NoBlockExceedsTheLengthFieldAndNothingCrossesInClearWhenEnciphered) {
  const bool cifrado = GetParam();
  prueba_.estado().log->set_nivel(0);
  prueba_.fijar("ROL", "MCAS");
  const std::string clave = prueba::clave_prueba();
  host_.sesion().set_clave(reinterpret_cast<const unsigned char*>(clave.data()));
  host_.sesion().set_respuesta();
  host_.sesion().set_encriptar(cifrado);
  arrancar();
  // Compressible records first (the block grows with their compression),
  // then records that do not compress, one of which cannot fit a block even
  // alone, and a compressible one of the largest size.
  std::string antes;
  for (int i = 0; i < 150; ++i) antes += registro(400, static_cast<char>('A' + i % 3));
  for (int i = 0; i < 30; ++i) antes += prueba::registro_aleatorio(2000 + i * 239 % 7000, i);
  const std::string sin_cabida = prueba::registro_aleatorio(10000, 99);
  std::string enviados = antes + sin_cabida + registro(10000, 'Z');
  for (int i = 0; i < 10; ++i) enviados += prueba::registro_aleatorio(900 + i * 311, 100 + i);
  enviar(enviados);
  esperar_datos(ebcdic("00090KOR1."));

  const std::string esperado = cifrado ? antes : enviados;
  std::string recibidos;
  int registros_solos = 0;
  while (recibidos.size() < esperado.size()) {
    MbPtr mb = tomar(DATOS);
    ASSERT_TRUE(mb);
    const std::string unidad = prueba::texto(mb);
    if (!es_tipo_bloque(unidad[kLargoCampo])) {
      ASSERT_FALSE(cifrado) << "a record crossed in clear in an enciphered session";
      EXPECT_EQ(sin_cabida, unidad);
      ++registros_solos;
      recibidos += unidad;
      continue;
    }
    ASSERT_EQ(cifrado ? kBloqueCifrado : kBloqueComprimido, unidad[kLargoCampo]);
    ASSERT_LE(unidad.size(), 9999u);
    ASSERT_EQ(static_cast<int>(unidad.size()), largo_campo(unidad.data()));
    recibidos += prueba::abrir_bloque(unidad, clave);
  }
  EXPECT_EQ(esperado, recibidos);
  if (cifrado) {
    esperar_fin_con_readererror();
    EXPECT_THAT(prueba_.log(),
                HasSubstr("LocalReader7::svc()=>ERROR REGISTRO DE 10000 BYTES NO CABE EN UN BLOQUE CIFRADO\n"));
  } else {
    EXPECT_EQ(1, registros_solos);
  }
}

INSTANTIATE_TEST_SUITE_P(Cifrado, LectorSinCabida, ::testing::Values(false, true));

// The MCAS role before the host's answer: the client's first record goes as
// it is, and every record after it waits for the answer, then goes in
// blocks only: kind 2 under the session's key when the answer asks for
// enciphering, kind 1 when not. The held records are gathered within the
// block limits, and each record arrives once and in order.
class LectorRespuesta : public Lector, public ::testing::WithParamInterface<bool> {};

TEST_P(LectorRespuesta, RecordsReadBeforeTheAnswerWaitForItAndGoOnlyInBlocks) {
  const bool cifrado = GetParam();
  prueba_.estado().log->set_nivel(10);
  prueba_.fijar("ROL", "MCAS");
  prueba_.fijar("MMAX", "10000");
  prueba_.fijar("TIMEOUT", "30");
  arrancar();
  const std::string primero = registro(60, 'A');
  std::string antes = prueba::latido_texto();
  for (int i = 0; i < 400; ++i) antes += registro(80 + i * 13 % 90, static_cast<char>('B' + i % 5));
  enviar(primero + antes);
  esperar_datos(ebcdic("00090KOR1."));
  esperar_datos(primero);
  ASSERT_TRUE(prueba_.esperar_log("LocalReader7::svc()=>esperando respuesta del host, retenidos "));
  EXPECT_FALSE(host_.tomar(0)) << "a unit went to the host before its answer";

  const std::string clave = prueba::clave_prueba();
  if (cifrado) host_.sesion().set_clave(reinterpret_cast<const unsigned char*>(clave.data()));
  host_.sesion().set_encriptar(cifrado);
  host_.sesion().set_respuesta();
  std::string despues;
  for (int i = 0; i < 50; ++i) despues += registro(100 + i, static_cast<char>('G' + i % 5));
  enviar(despues);

  antes.erase(0, kLargoLatido);  // the client's heartbeat is not relayed
  std::string recibidos;
  int bloques = 0;
  while (recibidos.size() < antes.size() + despues.size()) {
    MbPtr mb = tomar(DATOS);
    ASSERT_TRUE(mb);
    const std::string unidad = prueba::texto(mb);
    ASSERT_EQ(cifrado ? kBloqueCifrado : kBloqueComprimido, unidad[kLargoCampo]) << "a unit outside a block";
    ASSERT_LE(unidad.size(), 9999u);
    ASSERT_EQ(static_cast<int>(unidad.size()), largo_campo(unidad.data()));
    const std::string registros = prueba::abrir_bloque(unidad, clave);
    ASSERT_LE(registros.size(), 10000u);
    recibidos += registros;
    ++bloques;
  }
  EXPECT_EQ(antes + despues, recibidos);
  EXPECT_GT(bloques, 2);  // the held records alone exceed MMAX
  EXPECT_FALSE(host_.tomar(0));
}

INSTANTIATE_TEST_SUITE_P(Cifrado, LectorRespuesta, ::testing::Values(false, true));

// A host that has not answered within TIMEOUT seconds of the client's first
// record ends the session with a level-0 line, whether records are held or
// not; nothing held reaches the host. detener ends the wait at once.
class LectorSinRespuesta : public Lector, public ::testing::WithParamInterface<int> {};

enum CasoSinRespuesta { kRetenidos, kNadaRetenido, kDetenido };

TEST_P(LectorSinRespuesta, TheWaitEndsAtTimeoutOrAtDetenerAndNothingHeldGoes) {
  const int caso = GetParam();
  prueba_.estado().log->set_nivel(10);
  prueba_.fijar("ROL", "MCAS");
  prueba_.fijar("TIMEOUT", caso == kDetenido ? "30" : "1");
  arrancar();
  const std::string primero = registro(60, 'A');
  enviar(primero + (caso == kNadaRetenido ? std::string() : registro(70, 'B') + registro(80, 'C')));
  esperar_datos(ebcdic("00090KOR1."));
  esperar_datos(primero);
  const auto inicio = std::chrono::steady_clock::now();  // after the answer's time began
  if (caso == kDetenido) {
    ASSERT_TRUE(prueba_.esperar_log("LocalReader7::svc()=>esperando respuesta del host, retenidos "));
    EXPECT_EQ(0, lector_->detener());
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(2));
    tomar(READERERROR);
    tomar(HANGUP);
    EXPECT_THAT(prueba_.log(), Not(HasSubstr("SIN RESPUESTA")));
    return;
  }
  ASSERT_TRUE(prueba_.esperar_log("LocalReader7::svc()=>ERROR SIN RESPUESTA DEL HOST EN 1 SEG.\n"));
  const auto transcurrido = std::chrono::steady_clock::now() - inicio;
  EXPECT_GE(transcurrido, std::chrono::milliseconds(800));
  EXPECT_LT(transcurrido, std::chrono::seconds(3));
  esperar_fin_con_readererror();
  EXPECT_FALSE(host_.tomar(0));
}

INSTANTIATE_TEST_SUITE_P(Casos, LectorSinRespuesta, ::testing::Values(kRetenidos, kNadaRetenido, kDetenido));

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
