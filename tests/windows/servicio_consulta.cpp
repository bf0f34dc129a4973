// servicio_consulta.cpp -- a small Windows program for the end-to-end run
// under Wine: it asks the service manager about an installed service and
// sends it controls, printing what it sees on one line per answer, so that
// a script on the Linux side can check it.
//
//   servicio_consulta NAME estado          STATE=.. EXIT=.. SPECIFIC=.. CHECKPOINT=.. HINT=..
//   servicio_consulta NAME config          START=.. DEPENDS=a,b PATH=..
//   servicio_consulta NAME control CODE    sends control CODE (5: the system shutting down)
//   servicio_consulta NAME esperar STATE   polls every 50 ms until STATE (1 stopped, 4 running),
//                                          printing each change of state or check point
//   servicio_consulta NAME mantener        reads its input until it ends: while it runs, Wine
//                                          keeps the prefix (and the services it runs) alive
//
// Exit status 0, or 1 when the service manager refused (the error is printed).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <windows.h>

namespace {

int fallo(const char* que) {
  std::printf("ERROR %s %lu\n", que, ::GetLastError());
  return 1;
}

void imprimir(const SERVICE_STATUS& s) {
  std::printf("STATE=%lu EXIT=%lu SPECIFIC=%ld CHECKPOINT=%lu HINT=%lu\n", s.dwCurrentState, s.dwWin32ExitCode,
              static_cast<long>(s.dwServiceSpecificExitCode), s.dwCheckPoint, s.dwWaitHint);
  std::fflush(stdout);
}

int configuracion(SC_HANDLE servicio, const char* nombre) {
  DWORD necesario = 0;
  ::QueryServiceConfigA(servicio, nullptr, 0, &necesario);
  std::vector<char> area(necesario + 1);
  auto* cfg = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(area.data());
  if (!::QueryServiceConfigA(servicio, cfg, static_cast<DWORD>(area.size()), &necesario)) return fallo("config");
  // The dependencies as the service manager keeps them, in the service's
  // key: Wine's manager does not return them in the configuration.
  std::string dependencias;
  char lista[1024] = {};
  DWORD largo = sizeof lista - 2;
  const std::string clave = std::string("System\\CurrentControlSet\\Services\\") + nombre;
  if (::RegGetValueA(HKEY_LOCAL_MACHINE, clave.c_str(), "DependOnService", RRF_RT_REG_MULTI_SZ, nullptr, lista,
                     &largo) == ERROR_SUCCESS) {
    for (const char* d = lista; *d != '\0'; d += std::strlen(d) + 1) {
      if (!dependencias.empty()) dependencias += ",";
      dependencias += d;
    }
  }
  std::printf("START=%lu DEPENDS=%s PATH=%s\n", cfg->dwStartType, dependencias.c_str(), cfg->lpBinaryPathName);
  return 0;
}

int esperar(SC_HANDLE servicio, DWORD estado) {
  SERVICE_STATUS anterior = {};
  for (int i = 0; i < 20 * 120; ++i) {
    SERVICE_STATUS s = {};
    if (!::QueryServiceStatus(servicio, &s)) return fallo("estado");
    if (i == 0 || s.dwCurrentState != anterior.dwCurrentState || s.dwCheckPoint != anterior.dwCheckPoint)
      imprimir(s);
    if (s.dwCurrentState == estado) return 0;
    anterior = s;
    ::Sleep(50);
  }
  std::printf("ERROR esperar\n");
  return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s NAME estado|config|control CODE|esperar STATE|mantener\n", argv[0]);
    return 2;
  }
  if (std::strcmp(argv[2], "mantener") == 0) {
    while (std::fgetc(stdin) != EOF) {
    }
    return 0;
  }
  SC_HANDLE gestor = ::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (gestor == nullptr) return fallo("OpenSCManager");
  SC_HANDLE servicio = ::OpenServiceA(gestor, argv[1], SERVICE_ALL_ACCESS);
  if (servicio == nullptr) return fallo("OpenService");
  const std::string accion = argv[2];
  int rc = 2;
  if (accion == "estado") {
    SERVICE_STATUS s = {};
    rc = ::QueryServiceStatus(servicio, &s) ? (imprimir(s), 0) : fallo("estado");
  } else if (accion == "config") {
    rc = configuracion(servicio, argv[1]);
  } else if (accion == "control" && argc > 3) {
    SERVICE_STATUS s = {};
    rc = ::ControlService(servicio, static_cast<DWORD>(std::atoi(argv[3])), &s) ? (imprimir(s), 0)
                                                                               : fallo("control");
  } else if (accion == "esperar" && argc > 3) {
    rc = esperar(servicio, static_cast<DWORD>(std::atoi(argv[3])));
  }
  ::CloseServiceHandle(servicio);
  ::CloseServiceHandle(gestor);
  return rc;
}
