// Tests of the inter-task messages: kinds, enqueue limits, water marks and
// the message dump, on real ACE queues.
#include "records/mensajes.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>

#include <ace/OS_NS_sys_time.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/estado_prueba.h"
#include "platform/errores.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The numbers are pinned because they are visible outside the code, for instance in the message
// dump, which prints the kind as "Type=1".
TEST(Mensajes, KindsHaveTheirWireValues) {
  EXPECT_EQ(1, DATOS);
  EXPECT_EQ(0x89, HANGUP);
  EXPECT_EQ(0x201, READERERROR);
  EXPECT_EQ(0x202, WRITERERROR);
  EXPECT_EQ(0x204, HOSTREADERERROR);
}

TEST(Mensajes, DataMessageHoldsACopyAndStatusMessageNothing) {
  std::string datos = "registro";
  MbPtr mb = crear_mensaje(datos.data(), datos.size());
  // Changing the source after the message is made shows that the message does not point into the
  // caller's buffer, so a sender may reuse it at once.
  datos[0] = 'X';
  EXPECT_EQ(DATOS, mb->msg_type());
  EXPECT_EQ("registro", std::string(mb->rd_ptr(), mb->length()));

  MbPtr estado = crear_estado(READERERROR);
  EXPECT_EQ(READERERROR, estado->msg_type());
  EXPECT_EQ(0u, estado->length());
  // A size of 0, besides a length of 0, means that a status message has no data space at all.
  EXPECT_EQ(0u, estado->size());

  // Pieces, the empty one included, become one message of their bytes in
  // order.
  const std::string a = "uno", b = "", c = "dos";
  const plataforma::Trozo trozos[] = {{a.data(), a.size()}, {b.data(), 0}, {c.data(), c.size()}};
  MbPtr junto = crear_mensaje(trozos, 3);
  EXPECT_EQ(DATOS, junto->msg_type());
  EXPECT_EQ("unodos", std::string(junto->rd_ptr(), junto->length()));
}

// A queue that tells when an enqueue goes to sleep waiting for room. The
// sleeper holds the queue's lock until it sleeps, so whatever a test does to
// the queue once told happens to a sleeping enqueuer.
class ColaObservada : public Cola {
 public:
  // How many times an enqueue has gone to sleep so far.
  int dormidos() {
    std::lock_guard<std::mutex> cerrojo(mutex_);
    return dormidos_;
  }
  // Returns once enqueues have gone to sleep `n` times in all.
  void esperar_dormido(int n = 1) {
    std::unique_lock<std::mutex> cerrojo(mutex_);
    cambio_.wait(cerrojo, [&] { return dormidos_ >= n; });
  }

 protected:
  int wait_not_full_cond(ACE_Time_Value* plazo) override {
    // This is the same condition under which the base class goes on to sleep: the queue is full
    // and the deadline, if there is one, is still ahead. A put with a zero limit is therefore not
    // counted. ACE calls this with the queue's lock held, hence is_full_i(), which does not take
    // it.
    if (is_full_i() && (plazo == nullptr || *plazo > gettimeofday())) {
      // The inner lock is released before the base class sleeps; held through the sleep, it would
      // block the test in dormidos() or esperar_dormido().
      std::lock_guard<std::mutex> cerrojo(mutex_);
      ++dormidos_;
      cambio_.notify_all();
    }
    return Cola::wait_not_full_cond(plazo);
  }

 private:
  std::mutex mutex_;
  std::condition_variable cambio_;
  int dormidos_ = 0;
};

// A queue that is full after one 10-byte message.
class ColaLlena : public ::testing::Test {
 protected:
  void SetUp() override {
    // A plain Cola counts bytes alone, so ten bytes reach a mark of 10. The low mark is set too,
    // since it decides when a waiting put is woken: taking the only message leaves 0 bytes, which
    // is below it.
    cola_.high_water_mark(10);
    cola_.low_water_mark(10);
    MbPtr primero = crear_mensaje("0123456789", 10);
    ASSERT_NE(-1, encolar(cola_, primero, LimiteCola::cero));
    ASSERT_TRUE(cola_.is_full());
  }

  ColaObservada cola_;
};

TEST_F(ColaLlena, ZeroLimitFailsAtOnceAndTheSenderKeepsTheMessage) {
  MbPtr mb = crear_mensaje("x", 1);
  EXPECT_EQ(-1, encolar(cola_, mb, LimiteCola::cero));
  EXPECT_TRUE(plataforma::es_bloqueo(errno));
  // encolar empties the pointer only when the queue takes the message; after a failure the sender
  // still owns it and can try again.
  EXPECT_NE(nullptr, mb);
  EXPECT_EQ(1u, cola_.message_count());
}

TEST_F(ColaLlena, DeadlineFailsOnceItHasPassed) {
  MbPtr mb = crear_mensaje("x", 1);
  const ACE_Time_Value antes = ACE_OS::gettimeofday();
  EXPECT_EQ(-1, encolar(cola_, mb, LimiteCola::plazo, 1));
  EXPECT_TRUE(plataforma::es_bloqueo(errno));
  // The wait is 1 second; 900 ms are accepted to allow for clock differences.
  EXPECT_GE(ACE_OS::gettimeofday() - antes, ACE_Time_Value(0, 900000));
  EXPECT_NE(nullptr, mb);
}

TEST_F(ColaLlena, DeadlineEnqueueGetsInWhenRoomAppears) {
  MbPtr mb = crear_mensaje("x", 1);
  auto envio = std::async(std::launch::async, [&] { return encolar(cola_, mb, LimiteCola::plazo, 30); });
  // Without this the message could be taken before the put begins, and the put would succeed
  // without having waited.
  cola_.esperar_dormido();
  ACE_Message_Block* sacado = nullptr;
  ASSERT_NE(-1, cola_.dequeue_head(sacado));
  ACE_Message_Block::release(sacado);
  EXPECT_NE(-1, envio.get());
  // The queue owns the message now. The count is 1 again: the first message left and this one came
  // in.
  EXPECT_EQ(nullptr, mb);
  EXPECT_EQ(1u, cola_.message_count());
}

TEST_F(ColaLlena, DeactivateWakesAnEnqueueWithoutLimit) {
  MbPtr mb = crear_mensaje("x", 1);
  auto envio = std::async(std::launch::async, [&] {
    const int rc = encolar(cola_, mb, LimiteCola::ninguno);
    // errno belongs to each thread, so the value is carried out of the putting thread together
    // with the result.
    return std::make_pair(rc, errno);
  });
  // The put must already be asleep: a queue deactivated earlier would refuse it on entry, and the
  // waking would go untested.
  cola_.esperar_dormido();
  cola_.deactivate();
  const auto resultado = envio.get();
  EXPECT_EQ(-1, resultado.first);
  EXPECT_TRUE(plataforma::es_cola_desactivada(resultado.second));
  EXPECT_NE(nullptr, mb);
}

TEST_F(ColaLlena, PulseWakesAnEnqueueWithoutLimit) {
  MbPtr mb = crear_mensaje("x", 1);
  auto envio = std::async(std::launch::async, [&] {
    const int rc = encolar(cola_, mb, LimiteCola::ninguno);
    return std::make_pair(rc, errno);
  });
  cola_.esperar_dormido();
  cola_.pulse();
  const auto resultado = envio.get();
  EXPECT_EQ(-1, resultado.first);
  // The error is the same as after a deactivate, so a sender cannot tell the two apart by errno.
  EXPECT_TRUE(plataforma::es_cola_desactivada(resultado.second));
  EXPECT_NE(nullptr, mb);
}

// A put that waits for room gives up as soon as it is asked to, keeping the
// message, and gets in when room appears.
TEST_F(ColaLlena, AttentivePutGivesUpOnRequestOrGetsInWhenRoomAppears) {
  MbPtr mb = crear_mensaje("x", 1);
  std::atomic<bool> parar{false};
  auto envio = std::async(std::launch::async, [&] {
    // A limit of 0 here does not mean failing at once, as LimiteCola::cero does: the put sleeps
    // until room appears or the function says to stop.
    const int rc = encolar_atento(cola_, mb, 0, [&] { return parar.load(); });
    return std::make_pair(rc, errno);
  });
  cola_.esperar_dormido();
  // Setting the flag does not signal the queue, so the put has to wake by itself from time to time
  // to look at it. It then fails as a full queue does, not as a deactivated one.
  parar = true;
  const auto resultado = envio.get();
  EXPECT_EQ(-1, resultado.first);
  EXPECT_TRUE(plataforma::es_bloqueo(resultado.second));
  EXPECT_NE(nullptr, mb);

  // The first put may have slept several times between its looks at the flag. Counting from here
  // makes the wait below answer to the second put's sleep and not to an earlier one.
  const int antes = cola_.dormidos();
  auto otro =
      std::async(std::launch::async, [&] { return encolar_atento(cola_, mb, 30, [] { return false; }); });
  cola_.esperar_dormido(antes + 1);
  ACE_Message_Block* sacado = nullptr;
  ASSERT_NE(-1, cola_.dequeue_head(sacado));
  ACE_Message_Block::release(sacado);
  EXPECT_NE(-1, otro.get());
  EXPECT_EQ(nullptr, mb);
}

TEST(MarcasDeAgua, AppliedOnlyWhenTheHighValueIsAboveZeroThenLogged) {
  const size_t kAltaDefecto = ACE_Message_Queue_Base::DEFAULT_HWM;
  const size_t kBajaDefecto = ACE_Message_Queue_Base::DEFAULT_LWM;
  const struct {
    const char* alta;
    const char* baja;
    size_t marca_alta;  // in force afterwards, and logged
    size_t marca_baja;
  } kCasos[] = {
      {"0", "500", kAltaDefecto, kBajaDefecto},  // the queue's defaults stay
      {"40960000", "40480000", 40960000, 40480000},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.alta);
    prueba::EstadoPrueba prueba;
    prueba.fijar("HOST_QUEUE_BUFFER_HIGH", c.alta);
    prueba.fijar("HOST_QUEUE_BUFFER_LOW", c.baja);
    Cola cola;
    aplicar_marcas(cola, "WriterHost3", prueba::EstadoPrueba::kSeccion, prueba.estado());
    EXPECT_EQ(c.marca_alta, cola.high_water_mark());
    EXPECT_EQ(c.marca_baja, cola.low_water_mark());
    EXPECT_THAT(prueba.log(), HasSubstr("WriterHost3::svc()=>iniciando con High " +
                                        std::to_string(c.marca_alta) + " Bytes\n"));
    EXPECT_THAT(prueba.log(), HasSubstr("WriterHost3::svc()=>iniciando con Low " +
                                        std::to_string(c.marca_baja) + " Bytes\n"));
  }
}

TEST(VolcarMensaje, LogsTheChainLengthAndKindThenItsBytes) {
  prueba::EstadoPrueba prueba(100);
  MbPtr mb = crear_mensaje("ABCD", 4);
  // The chain takes over the second block, hence release(); freeing the first block frees both.
  mb->cont(crear_mensaje("EFG", 3).release());
  volcar_mensaje(mb.get(), "LocalReader1", 0, prueba.estado().log);
  // The same message is dumped at levels 0, 50 and 101 against a log level of 100, so only the
  // third is left out. Without a name, the "name::" prefix goes too.
  volcar_mensaje(mb.get(), nullptr, 50, prueba.estado().log);
  volcar_mensaje(mb.get(), "Oculto", 101, prueba.estado().log);
  const std::string log = prueba.log();
  // The length is that of the whole chain, 4 + 3 = 7, while the bytes follow in hexadecimal with
  // one line for each block: "ABCD" gives 41424344 and "EFG" gives 454647.
  EXPECT_THAT(log, HasSubstr("\tLocalReader1::Message_Block=>Long=7 Type=1 "));
  EXPECT_THAT(log, HasSubstr("\tMessage_Block=>Long=7 Type=1 "));
  EXPECT_THAT(log, HasSubstr("41424344\n"));
  EXPECT_THAT(log, HasSubstr("454647\n"));
  EXPECT_THAT(log, Not(HasSubstr("Oculto")));
  EXPECT_EQ(7u, mb->total_length());  // left as it was
}

}  // namespace
