// Metricas_test.cpp -- the live view's counters: latency buckets, host
// failovers, readiness, what a snapshot shows of sessions and queues, and
// the stamp a message carries from its receipt to its send.
#include "records/Metricas.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "records/cola.h"
#include "records/mensajes.h"

namespace {

// Each time falls in the first bucket whose bound is not below it; the
// bounds themselves belong to their bucket, and above 1 s is the last.
TEST(Histograma, EachTimeFallsInTheFirstBucketThatHoldsIt) {
  struct Caso {
    uint64_t ns;
    size_t cubeta;
  };
  const Caso casos[] = {
      {0, 0}, {5000, 0}, {5001, 1}, {10000, 1}, {999999, 7}, {1000000, 7}, {1000000000, 16}, {1000000001, 17},
  };
  for (const Caso& c : casos) {
    Histograma h;
    h.anotar(c.ns, 3);
    const Histograma::Foto foto = h.foto();
    EXPECT_EQ(3u, foto.cubetas[c.cubeta]) << c.ns << " ns";
    EXPECT_EQ(3u, foto.cuenta);
    EXPECT_DOUBLE_EQ(3 * static_cast<double>(c.ns) / 1e9, foto.suma_segundos);
  }
}

// Attempts and failures count per address key; the address in use is the
// last one set.
TEST(MetricasConexion, AttemptsAndFailuresPerAddressKey) {
  MetricasConexion m(2, 5702, "standard", "NGMC");
  m.intento_host(1, true);
  m.set_host_alcanzable(true);
  m.set_direccion(1, "127.0.0.1:5701");
  m.intento_host(1, false);
  m.intento_host(2, true);
  m.intento_host(3, false);
  m.intento_host(4, false);  // no such key: not counted
  const MetricasConexion::Foto foto = m.foto();
  EXPECT_EQ(2u, foto.intentos[0]);
  EXPECT_EQ(1u, foto.fallos[0]);
  EXPECT_EQ(1u, foto.intentos[1]);
  EXPECT_EQ(0u, foto.fallos[1]);
  EXPECT_EQ(1u, foto.intentos[2]);
  EXPECT_EQ(1u, foto.fallos[2]);
  EXPECT_EQ(1, foto.clave_en_uso);
  EXPECT_EQ("127.0.0.1:5701", foto.direccion);
  EXPECT_TRUE(foto.host_alcanzable);
}

// Readiness: the window first, then the state, then each connection's host.
TEST(Metricas, ReadinessSaysWhyNotInOneLine) {
  Metricas metricas;
  metricas.set_ventana(false, 8 * 3600);
  EXPECT_EQ("outside the trading window until 08:00:00", metricas.motivo_no_listo());
  metricas.set_ventana(true, 8 * 3600);
  metricas.set_estado(EstadoAgente::conectando);
  EXPECT_EQ("connecting", metricas.motivo_no_listo());
  metricas.set_estado(EstadoAgente::en_servicio);
  MetricasConexion* uno = metricas.registrar(1, 5701, "standard", "MCAS");
  MetricasConexion* dos = metricas.registrar(2, 5702, "fix", "NGMC");
  uno->set_host_alcanzable(true);
  EXPECT_EQ("connection 2: host unreachable", metricas.motivo_no_listo());
  dos->set_host_alcanzable(true);
  EXPECT_EQ("", metricas.motivo_no_listo());
  // The same connection made again keeps its counters.
  EXPECT_EQ(uno, metricas.registrar(1, 5701, "standard", "MCAS"));
  metricas.set_estado(EstadoAgente::deteniendo);
  EXPECT_EQ("stopping", metricas.motivo_no_listo());
}

// A standing session shows what it has counted; once it has ended, it
// leaves the view and its cause is counted. Queues show their depth while
// they exist.
TEST(MetricasConexion, SessionsAndQueuesStandInTheViewWhileTheyExist) {
  MetricasConexion m(1, 5701, "standard", "MCAS");
  {
    EstadoSesion sesion;
    sesion.set_metricas(&m);
    sesion.set_cliente("127.0.0.1:40000");
    sesion.set_codigo("KOR7");
    sesion.contar_cliente(3, 300, reloj_ns());
    sesion.contar_host(2, 120, reloj_ns());
    ColaSesion cola;
    cola.vigilar(&m, kHostCliente);
    MbPtr mb = crear_mensaje("abcd", 4);
    ASSERT_NE(-1, encolar(cola, mb, LimiteCola::cero));

    MetricasConexion::Foto foto = m.foto();
    ASSERT_EQ(1u, foto.sesiones.size());
    EXPECT_EQ("127.0.0.1:40000", foto.sesiones[0].cliente);
    EXPECT_EQ("KOR7", foto.sesiones[0].codigo);
    EXPECT_EQ("-", foto.sesiones[0].numero);
    EXPECT_EQ(3u, foto.sesiones[0].registros[kClienteHost]);
    EXPECT_EQ(120u, foto.sesiones[0].bytes[kHostCliente]);
    EXPECT_GE(foto.sesiones[0].ultima_actividad, foto.sesiones[0].desde);
    EXPECT_EQ(3u, foto.registros[kClienteHost]);
    EXPECT_EQ(2u, foto.registros[kHostCliente]);
    EXPECT_EQ(1u, foto.cola_mensajes[kHostCliente]);
    EXPECT_EQ(0u, foto.cola_mensajes[kClienteHost]);
    EXPECT_EQ(1u, foto.sesiones_iniciadas);

    sesion.anotar_fin(CausaFin::host_cerro);
    sesion.retirar();
    foto = m.foto();
    EXPECT_TRUE(foto.sesiones.empty());
    EXPECT_EQ(1u, foto.fines[static_cast<size_t>(CausaFin::host_cerro) - 1]);
    EXPECT_EQ(1u, foto.cola_mensajes[kHostCliente]);
  }
  // Gone with its queue and session; the session's destructor did not count
  // it a second time.
  const MetricasConexion::Foto foto = m.foto();
  EXPECT_EQ(0u, foto.cola_mensajes[kHostCliente]);
  uint64_t fines = 0;
  for (uint64_t f : foto.fines) fines += f;
  EXPECT_EQ(1u, fines);
}

// The stamp travels with the message; only messages made here carry one.
TEST(Sello, TravelsWithTheMessageAndOnlyWithOurs) {
  MbPtr mb = crear_mensaje("abc", 3);
  EXPECT_EQ(0u, sello_de(mb.get()).registros);
  sellar(mb.get(), 12345, 7);
  EXPECT_EQ(12345u, sello_de(mb.get()).recibido);
  EXPECT_EQ(7u, sello_de(mb.get()).registros);
  EXPECT_EQ(0, std::memcmp(mb->rd_ptr(), "abc", 3));

  MbPtr ajeno = crear_estado(HANGUP);
  sellar(ajeno.get(), 1, 1);  // not one of ours: ignored
  EXPECT_EQ(0u, sello_de(ajeno.get()).registros);
}

}  // namespace
