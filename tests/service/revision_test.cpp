// Tests of the configuration check (`kordlv NAME --check`) and of the
// warnings a real start logs for the same mistakes: the real program in a
// root of its own, one connection to a test host on loopback.
#include <csignal>
#include <functional>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/agente_prueba.h"
#include "common/host_prueba.h"
#include "common/proceso.h"
#include "common/prueba.h"

#ifndef KORDLV_EJECUTABLE
#error "the build must give the path of the kordlv program"
#endif

namespace {

using prueba::kLentitud;

using prueba::HostPrueba;
using ::testing::HasSubstr;
using ::testing::Not;

// What a real start does with the configuration.
enum class Arranque {
  sirve,      // it runs: the finding is an AVISO line of its log
  termina,    // it ends at once with `estado`; the finding is in its log or standard error
};

struct CasoRevision {
  const char* nombre;
  std::map<std::string, std::string> ajustes;  // over the shared test configuration
  const char* archivo;                         // the whole file instead, when not null
  std::function<void(const std::string& raiz)> estropear;
  const char* hallazgo;  // the check's line, without its "AVISO: "/"ERROR: " prefix
  int revision;          // the check's exit status
  Arranque arranque;
  int estado;          // a start that ends: its exit status
  const char* linea;   // what the start says (log or standard error); null: "AVISO: " + hallazgo
};

void PrintTo(const CasoRevision& c, std::ostream* os) { *os << c.nombre; }

class Revision : public ::testing::TestWithParam<CasoRevision> {
 protected:
  Revision() : agente_(KORDLV_EJECUTABLE) { host_.set_eco(true); }

  void configurar(const CasoRevision& c) {
    local_ = HostPrueba::puerto_libre();
    agente_.configurar(c.archivo != nullptr
                           ? std::string(c.archivo)
                           : prueba::configuracion_prueba({{0, host_.puerto(), local_}}, c.ajustes));
    if (c.estropear) c.estropear(agente_.raiz());
  }

  prueba::ResultadoProceso revisar() {
    const std::string programa = agente_.raiz() + "/bin/kordlv";
    return prueba::ejecutar(programa, {programa, "KORDLV", "--check"}, agente_.raiz() + "/bin", 60);
  }

  HostPrueba host_;
  prueba::AgentePrueba agente_;
  int local_ = 0;
};

TEST_P(Revision, TheCheckNamesTheMistakeAndTheStartTellsIt) {
  const CasoRevision& c = GetParam();
  configurar(c);
  const prueba::ResultadoProceso r = revisar();
  ASSERT_TRUE(r.terminado);
  EXPECT_EQ(c.revision, r.estado) << r.salida << r.error;
  EXPECT_THAT(r.salida, HasSubstr(std::string(c.revision == 0 ? "AVISO: " : "") + c.hallazgo)) << r.salida;
  EXPECT_THAT(r.salida, HasSubstr(c.revision == 0 ? "RESULTADO: el agente arrancaria y atenderia"
                                                  : "RESULTADO: el agente no arrancaria"));
  EXPECT_FALSE(std::filesystem::exists(agente_.raiz() + "/log/KORDLV.log")) << "the check wrote a log";

  ASSERT_TRUE(agente_.arrancar());
  const std::string linea = c.linea != nullptr ? c.linea : std::string("AVISO: ") + c.hallazgo;
  if (c.arranque == Arranque::termina) {
    EXPECT_EQ(c.estado, agente_.esperar_fin(20 * kLentitud)) << agente_.error();
    EXPECT_THAT(agente_.log() + agente_.error(), HasSubstr(linea));
    return;
  }
  EXPECT_TRUE(agente_.esperar_log(linea, 20 * kLentitud)) << agente_.log();
  agente_.senalar(SIGINT);
  EXPECT_EQ(0, agente_.esperar_fin(30 * kLentitud)) << agente_.error();
}

const CasoRevision kCasos[] = {
    {"MisspeltKey", {{"STARTIME", "09:00:00"}}, nullptr, nullptr,
     "clave desconocida STARTIME en [KORDLV], no se usa (quiso decir STARTTIME?)", 0, Arranque::sirve, 0, nullptr},
    {"MisspeltPerConnectionKey", {{"PORTSORCE_1", "5000"}}, nullptr, nullptr,
     "clave desconocida PORTSORCE_1 en [KORDLV], no se usa (quiso decir PORTSOURCE_1?)", 0, Arranque::sirve, 0,
     nullptr},
    // Every setting takes its default: three connections without a port.
    {"MisspeltSection", {}, "[KORDVL]\nDEBUG=10\nIP_KOR_1=127.0.0.1\n", nullptr,
     "el archivo no tiene la seccion [KORDLV] (quiso decir [KORDLV] en lugar de [KORDVL]?)", 2, Arranque::sirve, 0,
     "AVISO: el archivo no tiene la seccion [KORDLV]"},
    {"UnknownRole", {{"ROL", "mcas"}}, nullptr, nullptr,
     "ROL=mcas no es un rol conocido (MCAS, MCNG o NGMC); quiso decir MCAS?", 0, Arranque::sirve, 0, nullptr},
    {"UnknownConnectionRole", {{"ROL_1", "Mcas"}}, nullptr, nullptr,
     "ROL_1=Mcas no es un rol conocido (MCAS, MCNG o NGMC): la conexion 1 no es MCAS; quiso decir MCAS?", 0,
     Arranque::sirve, 0, nullptr},
    {"TimesThatAreNoTimes", {{"STARTTIME", "25:00:00"}, {"ENDTIME", "99:99:99"}}, nullptr, nullptr,
     "STARTTIME=25:00:00 no es una hora HH:MM:SS; se usa 08:00:00", 0, Arranque::sirve, 0, nullptr},
    {"NoListeningPort", {{"PORTSOURCE_1", "0"}}, nullptr, nullptr,
     "conexion 1 sin PORTSOURCE_1: escucharia en un puerto que elige el sistema, que sus clientes no conocen", 2,
     Arranque::sirve, 0, nullptr},
    // Connections 2 and 3 take their defaults but a kind that skips them.
    {"ConnectionWithoutInternalRole", {{"CONEXIONES", "4"}, {"TYPESOURCE_2", "9"}, {"TYPESOURCE_3", "9"}}, nullptr,
     nullptr,
     "conexion 4 no se inicia: falta ROLINTERNO_4 (G para iniciarla)", 0, Arranque::sirve, 0, nullptr},
    {"WindowWithoutLength", {{"STARTTIME", "10:00:00"}, {"ENDTIME", "10:00:00"}}, nullptr, nullptr,
     "horario sin duracion: STARTTIME y ENDTIME son la misma hora (10:00:00)", 2, Arranque::termina, 2,
     "ERROR: horario sin duracion"},
    {"MalformedClientList", {{"CLIENTES_PERMITIDOS", "127.0.0.1,10.0.0.0/33"}}, nullptr, nullptr,
     "CLIENTES_PERMITIDOS mal formado, entrada [10.0.0.0/33]", 2, Arranque::termina, 2,
     "ERROR CLIENTES_PERMITIDOS mal formado, entrada [10.0.0.0/33]"},
    // An address of no interface here (TEST-NET-1): nothing is sent to it,
    // a listener only fails to bind it.
    {"ListeningAddressNotOnThisMachine", {{"IPSOURCE_1", "192.0.2.1"}}, nullptr, nullptr,
     "no se puede escuchar en IPSOURCE_1=192.0.2.1 (ERRNO=99", 2, Arranque::sirve, 0,
     "(ERRNO=99): la direccion no es de esta maquina (revise IPSOURCE_1)"},
    // No view, and no refusal: the agent serves its clients.
    {"StatusPortThatIsNoPort", {{"STATUS_PORT", "70000"}}, nullptr, nullptr,
     "STATUS_PORT=70000 no es un puerto (0 a 65535): no se sirve la vista en vivo", 0, Arranque::sirve, 0,
     nullptr},
    {"StatusPortThatIsNoNumber", {{"STATUS_PORT", "9100x"}}, nullptr, nullptr,
     "STATUS_PORT=9100x no es un puerto (0 a 65535): no se sirve la vista en vivo", 0, Arranque::sirve, 0,
     nullptr},
    {"LogFolderIsAFile", {}, nullptr,
     [](const std::string& raiz) { prueba::escribir_archivo(raiz + "/log", "x"); },
     "la carpeta del log", 2, Arranque::termina, 255, "ERROR: no se puede abrir el log"},
};

INSTANTIATE_TEST_SUITE_P(Configuraciones, Revision, ::testing::ValuesIn(kCasos),
                         [](const ::testing::TestParamInfo<CasoRevision>& i) { return std::string(i.param.nombre); });

// A clean configuration: every value in force listed, nothing found, 0.
TEST_F(Revision, ACleanConfigurationPassesAndListsTheValuesInForce) {
  CasoRevision c{};
  c.ajustes = {{"DEBUG", "0"}, {"LOGBUF", "9"}, {"STARTTIME", "0:00"}};
  configurar(c);
  const prueba::ResultadoProceso r = revisar();
  EXPECT_EQ(0, r.estado) << r.salida << r.error;
  EXPECT_THAT(r.salida, Not(HasSubstr("ERROR: ")));
  // DEBUG=0 counts as missing, but the log runs at 0; LOGBUF 9 runs as 2;
  // a start of two parts runs as 08:00:00.
  EXPECT_THAT(r.salida, HasSubstr("   DEBUG=[0] \n"));
  EXPECT_THAT(r.salida, HasSubstr("   LOGBUF=[2] \n"));
  EXPECT_THAT(r.salida, HasSubstr("   STARTTIME=[08:00:00] \n"));
  EXPECT_THAT(r.salida, HasSubstr("   TIMEOUT=[5] \n"));
  EXPECT_THAT(r.salida, HasSubstr("AVISO: STARTTIME=0:00 no es una hora HH:MM:SS; se usa 08:00:00"));
  EXPECT_THAT(r.salida, HasSubstr("RESULTADO: el agente arrancaria y atenderia"));
}

// Run beside the agent (before a restart), the check says it runs and
// still judges the configuration alone.
TEST_F(Revision, TheCheckBesideARunningAgentSaysSo) {
  CasoRevision c{};
  configurar(c);
  ASSERT_TRUE(agente_.arrancar());
  ASSERT_TRUE(agente_.esperar_escucha(local_, 0, 30 * kLentitud)) << agente_.error();
  const prueba::ResultadoProceso r = revisar();
  EXPECT_EQ(0, r.estado) << r.salida << r.error;
  EXPECT_THAT(r.salida, HasSubstr("AVISO: ya corre un agente en la raiz " + agente_.raiz() + " (pid " +
                                  std::to_string(agente_.pid()) + ")"));
  agente_.senalar(SIGINT);
  EXPECT_EQ(0, agente_.esperar_fin(30 * kLentitud)) << agente_.error();
}

TEST_F(Revision, AMissingFileFailsTheCheck) {
  const prueba::ResultadoProceso r = revisar();
  EXPECT_EQ(2, r.estado);
  EXPECT_THAT(r.salida, HasSubstr("ERROR: no se puede cargar " + agente_.raiz() + "/bin/KORDLV.cfg"));
}

}  // namespace
