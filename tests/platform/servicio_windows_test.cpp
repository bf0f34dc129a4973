// Tests of the service layer against the system's service manager: this
// program installs itself as a service (started with --servicio) whose body
// takes as long to stop as the test wants, and watches what the manager is
// told. A stop or a shutdown is reported as stop pending with a rising check
// point for as long as the body's ordered stop lasts, stopped only once the
// body has returned, and with the body's result as the service's exit code.
#include "platform/servicio.h"

// ACE's headers bring Winsock, which must come before windows.h.
#include <ace/OS_main.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>
#include <windows.h>

#include <gtest/gtest.h>

namespace {

// What the body returns when told to fail ("falla"): a result that is not
// 0, as the agent's after a failed start, must reach the manager as it is.
const int kResultadoFallo = 2;
const DWORD kLimiteMs = 60000;

std::string nombre_servicio(DWORD pid) { return "KorPruebaServicio" + std::to_string(pid); }
std::string nombre_evento(const char* que, DWORD pid) { return std::string("kor_prueba_") + que + std::to_string(pid); }

// The service's body: runs until a control comes, then holds its ordered
// stop until the test lets it go on ("sigue"), and says it has ended ("fin")
// just before it returns, with a failure when the test asked for one.
class CuerpoPrueba : public plataforma::CuerpoServicio {
 public:
  CuerpoPrueba(plataforma::GestorServicio& gestor, DWORD pid)
      : gestor_(gestor),
        sigue_(::OpenEventA(SYNCHRONIZE, FALSE, nombre_evento("sigue", pid).c_str())),
        fin_(::OpenEventA(EVENT_MODIFY_STATE, FALSE, nombre_evento("fin", pid).c_str())),
        falla_(::OpenEventA(SYNCHRONIZE, FALSE, nombre_evento("falla", pid).c_str())) {}
  ~CuerpoPrueba() override {
    if (sigue_ != nullptr) ::CloseHandle(sigue_);
    if (fin_ != nullptr) ::CloseHandle(fin_);
    if (falla_ != nullptr) ::CloseHandle(falla_);
  }

  int correr() override {
    gestor_.informar(plataforma::EstadoServicio::corriendo);
    {
      std::unique_lock<std::mutex> guard(mtx_);
      cambio_.wait(guard, [this] { return control_ != 0; });
    }
    if (sigue_ == nullptr || fin_ == nullptr || falla_ == nullptr) return 1;
    ::WaitForSingleObject(sigue_, kLimiteMs);
    const bool fallar = ::WaitForSingleObject(falla_, 0) == WAIT_OBJECT_0;
    ::SetEvent(fin_);
    return fallar ? kResultadoFallo : 0;
  }

  void controlar(int control) override {
    std::lock_guard<std::mutex> guard(mtx_);
    control_ = control;
    cambio_.notify_all();
  }

 private:
  plataforma::GestorServicio& gestor_;
  HANDLE sigue_;
  HANDLE fin_;
  HANDLE falla_;
  std::mutex mtx_;
  std::condition_variable cambio_;
  int control_ = 0;  // guarded by mtx_
};

class ServicioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const DWORD pid = ::GetCurrentProcessId();
    nombre_ = nombre_servicio(pid);
    sigue_ = ::CreateEventA(nullptr, TRUE, FALSE, nombre_evento("sigue", pid).c_str());
    fin_ = ::CreateEventA(nullptr, TRUE, FALSE, nombre_evento("fin", pid).c_str());
    falla_ = ::CreateEventA(nullptr, TRUE, FALSE, nombre_evento("falla", pid).c_str());
    ASSERT_NE(nullptr, falla_);
    ASSERT_NE(nullptr, sigue_);
    ASSERT_NE(nullptr, fin_);
    char programa[MAX_PATH];
    ASSERT_NE(0u, ::GetModuleFileNameA(nullptr, programa, sizeof programa));
    const std::string linea = "\"" + std::string(programa) + "\" --servicio " + std::to_string(pid);
    gestor_sc_ = ::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(nullptr, gestor_sc_) << ::GetLastError();
    servicio_ = ::CreateServiceA(gestor_sc_, nombre_.c_str(), nombre_.c_str(), SERVICE_ALL_ACCESS,
                                 SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                                 linea.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, servicio_) << ::GetLastError();
    gestor_.nombrar(nombre_, nombre_);
  }

  void TearDown() override {
    if (servicio_ != nullptr) {
      SERVICE_STATUS estado = {};
      if (::QueryServiceStatus(servicio_, &estado) && estado.dwCurrentState != SERVICE_STOPPED) {
        ::SetEvent(sigue_);
        ::ControlService(servicio_, SERVICE_CONTROL_STOP, &estado);
        esperar_estado(SERVICE_STOPPED);
      }
      ::CloseServiceHandle(servicio_);
      EXPECT_EQ(0, gestor_.quitar()) << ::GetLastError();
    }
    if (gestor_sc_ != nullptr) ::CloseServiceHandle(gestor_sc_);
    if (sigue_ != nullptr) ::CloseHandle(sigue_);
    if (fin_ != nullptr) ::CloseHandle(fin_);
    if (falla_ != nullptr) ::CloseHandle(falla_);
  }

  SERVICE_STATUS estado() {
    SERVICE_STATUS s = {};
    EXPECT_TRUE(::QueryServiceStatus(servicio_, &s)) << ::GetLastError();
    return s;
  }

  // Polls the manager until the service is in `deseado`; the last status.
  SERVICE_STATUS esperar_estado(DWORD deseado) {
    SERVICE_STATUS s = estado();
    for (DWORD pasado = 0; s.dwCurrentState != deseado && pasado < kLimiteMs; pasado += 20) {
      ::Sleep(20);
      s = estado();
    }
    return s;
  }

  bool termino_cuerpo() { return ::WaitForSingleObject(fin_, 0) == WAIT_OBJECT_0; }

  void arrancar(bool fallar) {
    ::ResetEvent(sigue_);
    ::ResetEvent(fin_);
    if (fallar) {
      ::SetEvent(falla_);
    } else {
      ::ResetEvent(falla_);
    }
    ASSERT_EQ(0, gestor_.iniciar()) << ::GetLastError();
    ASSERT_EQ(static_cast<DWORD>(SERVICE_RUNNING), esperar_estado(SERVICE_RUNNING).dwCurrentState);
  }

  std::string nombre_;
  HANDLE sigue_ = nullptr;
  HANDLE fin_ = nullptr;
  HANDLE falla_ = nullptr;
  SC_HANDLE gestor_sc_ = nullptr;
  SC_HANDLE servicio_ = nullptr;
  plataforma::GestorServicio gestor_;
};

// The shutdown control is sent by the system alone (the manager refuses it
// from a program), so here it is seen accepted, and the stop is the one
// sent.
TEST_F(ServicioTest, StopIsPendingWithProgressUntilTheBodyHasEndedAndGivesItsResult) {
  const struct {
    const char* nombre;
    bool fallar;
    DWORD salida;
    DWORD especifica;
  } kCasos[] = {
      {"result 0", false, NO_ERROR, 0},
      {"failed", true, ERROR_SERVICE_SPECIFIC_ERROR, kResultadoFallo},
  };
  for (const auto& caso : kCasos) {
    SCOPED_TRACE(caso.nombre);
    arrancar(caso.fallar);
    EXPECT_NE(0u, estado().dwControlsAccepted & SERVICE_ACCEPT_STOP);
    EXPECT_NE(0u, estado().dwControlsAccepted & SERVICE_ACCEPT_SHUTDOWN);
    SERVICE_STATUS s = {};
    ASSERT_TRUE(::ControlService(servicio_, SERVICE_CONTROL_STOP, &s)) << ::GetLastError();
    // While the body holds its stop, the manager keeps hearing of it: the
    // check point rises, within the wait hint each time.
    std::vector<DWORD> puntos;
    for (DWORD pasado = 0; puntos.size() < 3 && pasado < kLimiteMs; pasado += 20) {
      s = estado();
      if (puntos.empty() && s.dwCurrentState == SERVICE_RUNNING) {  // the control is on its way
        ::Sleep(20);
        continue;
      }
      ASSERT_EQ(static_cast<DWORD>(SERVICE_STOP_PENDING), s.dwCurrentState);
      EXPECT_GT(s.dwWaitHint, 0u);
      if (puntos.empty() || s.dwCheckPoint != puntos.back()) puntos.push_back(s.dwCheckPoint);
      ::Sleep(20);
    }
    ASSERT_EQ(3u, puntos.size());
    EXPECT_LT(puntos[0], puntos[1]);
    EXPECT_LT(puntos[1], puntos[2]);
    EXPECT_FALSE(termino_cuerpo());
    ::SetEvent(sigue_);
    s = esperar_estado(SERVICE_STOPPED);
    ASSERT_EQ(static_cast<DWORD>(SERVICE_STOPPED), s.dwCurrentState);
    EXPECT_TRUE(termino_cuerpo());  // stopped only once the body had returned
    EXPECT_EQ(caso.salida, s.dwWin32ExitCode);
    if (caso.salida == ERROR_SERVICE_SPECIFIC_ERROR) {
      EXPECT_EQ(caso.especifica, s.dwServiceSpecificExitCode);
    }
  }
}

TEST_F(ServicioTest, StopReturnsOnceTheServiceHasStoppedAndStartTypeChanges) {
  arrancar(false);
  ::SetEvent(sigue_);
  ASSERT_EQ(0, gestor_.detener()) << ::GetLastError();
  EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), estado().dwCurrentState);
  EXPECT_TRUE(termino_cuerpo());
  EXPECT_EQ(-1, gestor_.detener());  // not running

  ASSERT_EQ(0, gestor_.cambiar_inicio(SERVICE_DISABLED)) << ::GetLastError();
  DWORD necesario = 0;
  ::QueryServiceConfigA(servicio_, nullptr, 0, &necesario);
  std::vector<char> area(necesario + 1);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(area.data());
  ASSERT_TRUE(::QueryServiceConfigA(servicio_, config, static_cast<DWORD>(area.size()), &necesario));
  EXPECT_EQ(static_cast<DWORD>(SERVICE_DISABLED), config->dwStartType);
  EXPECT_EQ(-1, gestor_.iniciar());  // disabled
}

TEST(ServicioSinGestorTest, OutsideTheManagerDispatchFailsAndReportsGoNowhere) {
  plataforma::GestorServicio gestor;
  gestor.nombrar("KorNoInstalado", "KorNoInstalado");
  EXPECT_EQ(-1, gestor.informar(plataforma::EstadoServicio::corriendo));
  struct Nada : plataforma::CuerpoServicio {
    int correr() override { return 0; }
    void controlar(int) override {}
  } nada;
  EXPECT_EQ(-1, gestor.despachar(nada));
  EXPECT_EQ(-1, gestor.iniciar());
  EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST), ::GetLastError());
}

}  // namespace

// Started by the service manager with --servicio PID, the program is the
// service; otherwise it runs the tests. ACE's macro makes its object manager
// live for the whole run.
int ACE_TMAIN(int argc, ACE_TCHAR* argv[]) {
  if (argc == 3 && std::strcmp(argv[1], "--servicio") == 0) {
    const DWORD pid = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
    plataforma::GestorServicio gestor;
    gestor.nombrar(nombre_servicio(pid), nombre_servicio(pid));
    CuerpoPrueba cuerpo(gestor, pid);
    return gestor.despachar(cuerpo) == 0 ? 0 : 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
