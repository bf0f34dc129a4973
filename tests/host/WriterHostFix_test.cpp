// Tests of client sessions on a Fix-kind connection end to end: local
// clients that speak FIX, the agent's Fix-kind listener and tasks, and the
// test market host, with a reactor thread playing the control task.
#include "host/WriterHostFix.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/control_prueba.h"
#include "common/fix_prueba.h"
#include "common/host_prueba.h"
#include "common/sesiones_prueba.h"

namespace {

using prueba::Cliente;
using prueba::HostPrueba;
using ::testing::HasSubstr;
using ::testing::Not;

using prueba::mensaje_fix;

std::string orden(int n) { return prueba::orden_fix(n); }

// A Fix-kind connection and its clients' sessions.
class SesionesFix : public prueba::ConexionFixPrueba {};

// FIX messages cross both ways unchanged, for two clients served at once on
// one connection; no session number is read or written, each session is
// counted while it stands, and each is deleted once it has ended.
TEST_F(SesionesFix, MessagesCrossBothWaysUnchangedForClientsServedAtOnce) {
  // The start-up writer closes an idle listener at each look, and a client
  // not yet accepted by then is reset: looks far apart keep both clients'
  // connections, however slowly the reactor accepts them.
  TiemposHost tiempos = prueba::tiempos_host_prueba();
  tiempos.mirada_escucha_fix = ACE_Time_Value(2);
  usar_tiempos(tiempos);
  HostPrueba host;
  conectar(host);
  Cliente uno(puerto_local_);
  Cliente dos(puerto_local_);
  ASSERT_TRUE(uno.enviar(orden(1)));
  ASSERT_TRUE(dos.enviar(orden(1)));
  const std::vector<int> dos_sesiones = sesiones(host, 2);
  ASSERT_EQ(2u, dos_sesiones.size());
  const int s1 = dos_sesiones[0];
  const int s2 = dos_sesiones[1];
  std::string flujo;
  for (int n = 2; n <= 50; ++n) flujo += orden(n);
  ASSERT_TRUE(uno.enviar(flujo));
  const std::string todo = orden(1) + flujo;
  ASSERT_TRUE(host.esperar_recibido(s1, todo.size()) || host.esperar_recibido(s2, todo.size()));
  const int su = host.recibido(s1).size() == todo.size() ? s1 : s2;
  const int sd = su == s1 ? s2 : s1;
  EXPECT_EQ(todo, host.recibido(su));
  EXPECT_EQ(orden(1), host.recibido(sd));
  EXPECT_EQ(2, sesiones_.load());

  const std::string respuesta = mensaje_fix(
      "35=8\x01"
      "34=1\x01"
      "49=MKT\x01"
      "56=CLI\x01"
      "11=ORD1\x01"
      "39=2\x01");
  ASSERT_TRUE(host.enviar(su, respuesta + respuesta.substr(0, 7)));
  ASSERT_TRUE(host.enviar(su, respuesta.substr(7)));
  EXPECT_EQ(respuesta + respuesta, uno.leer(2 * respuesta.size()));
  ASSERT_TRUE(host.enviar(sd, respuesta));
  EXPECT_EQ(respuesta, dos.leer(respuesta.size()));

  uno.cerrar();
  dos.cerrar();
  ASSERT_TRUE(control_->esperar_sin_sesiones(1));
  EXPECT_EQ(0, sesiones_.load());
  EXPECT_FALSE(prueba::existe(prueba_.raiz() + "/DLV.id"));
  EXPECT_THAT(prueba_.log(), Not(HasSubstr("DLV.id")));
  EXPECT_THAT(prueba_.log(), HasSubstr("WriterHostFix"));
}

}  // namespace
