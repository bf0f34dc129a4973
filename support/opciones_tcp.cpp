// opciones_tcp.cpp -- socket options from the settings, and peer and
// interface queries.
#include "support/opciones_tcp.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <ace/OS_NS_string.h>
#include <ace/OS_NS_sys_socket.h>
#include <ace/Sock_Connect.h>
#include <ace/os_include/netinet/os_tcp.h>
#include <ace/os_include/sys/os_socket.h>

#include "platform/sockets.h"
#include "support/utilidades.h"

namespace {

const int kNivel = 10;

struct Opcion {
  int nivel;  // 0: the index applies nothing
  int nombre;
};

const Opcion kOpciones[] = {
    {SOL_SOCKET, SO_SNDBUF},    {SOL_SOCKET, SO_RCVBUF}, {SOL_SOCKET, SO_KEEPALIVE}, {0, 0}, {0, 0}, {0, 0},
    {IPPROTO_TCP, TCP_NODELAY},
};

bool opcion_de(unsigned indice, Opcion* opcion) {
  if (indice >= kOpcionKeepidle && indice <= kOpcionKeepcnt) {
    return plataforma::opcion_keepalive(static_cast<int>(indice - kOpcionKeepidle), &opcion->nivel, &opcion->nombre);
  }
  if (indice >= sizeof kOpciones / sizeof kOpciones[0] || kOpciones[indice].nivel == 0) return false;
  *opcion = kOpciones[indice];
  return true;
}

// The index of an option name. The table is built by the first caller (the
// language guarantees one filling under concurrent first calls) and only
// read afterwards.
unsigned indice_de(const char* nombre) {
  static const std::map<std::string, unsigned> kIndices = {
      {"TCP_SNDBUF", kOpcionSndbuf},       {"TCP_RCVBUF", kOpcionRcvbuf},
      {"TCP_KEEPALIVE", kOpcionKeepalive}, {"TCP_KEEPIDLE", kOpcionKeepidle},
      {"TCP_KEEPINTVL", kOpcionKeepintvl}, {"TCP_KEEPCNT", kOpcionKeepcnt},
      {"TCP_NODELAY", kOpcionNodelay}};
  // An unknown name applies nothing rather than falling on the first row.
  const auto it = kIndices.find(nombre);
  return it != kIndices.end() ? it->second : kOpcionNinguna;
}

// The option's current value; 0 when it cannot be read (errno tells why).
int leer_valor(const Opcion& opcion, ACE_HANDLE handle) {
  int leido = 0;
  int largo = sizeof leido;
  if (ACE_OS::getsockopt(handle, opcion.nivel, opcion.nombre, reinterpret_cast<char*>(&leido), &largo) ==
      -1) {
    return 0;
  }
  return leido;
}

// Shared by SetTcpOption and GetTcpOption: read the setting, apply it when
// asked to and it has a value, log the outcome. `quien` starts the lines.
void opcion_desde_ajustes(const char* quien, bool aplicar, ACE_HANDLE handle, const char* opcion,
                          const char* seccion, st_wrk& estado) {
  const char* nombre = opcion != nullptr ? opcion : "";
  const unsigned indice = indice_de(nombre);
  const std::string valor = estado.cfg.get(seccion, nombre, true);
  NUB::nubLog* const log = estado.log;
  if (log != nullptr)
    log->log(kNivel, "%s=>IDENT=%s, KEY=%s VALUE=%s\n", quien, seccion, nombre, valor.c_str());
  const int h = plataforma::numero_handle(handle);
  if (aplicar && !valor.empty()) {
    const int establecido = fijar_opcion(indice, handle, std::atoi(valor.c_str()));
    if (log != nullptr) {
      log->log(kNivel, "%s=>HANDLE=%d, OPCION=%s VALOR-REQUERIDO=%s VALOR-ESTABLECIDO=%d\n", quien, h, nombre,
               valor.c_str(), establecido);
    }
    return;
  }
  const int establecido = leer_opcion(indice, handle);
  if (log != nullptr)
    log->log(kNivel, "%s=>HANDLE=%d, OPCION=%s VALOR-ESTABLECIDO=%d\n", quien, h, nombre, establecido);
}

}  // namespace

int SetTcpOption(ACE_HANDLE handle, const char* opcion, const char* seccion, st_wrk& estado) {
  opcion_desde_ajustes("SetTcpOption", true, handle, opcion, seccion, estado);
  return 0;
}

int GetTcpOption(ACE_HANDLE handle, const char* opcion, const char* seccion, st_wrk& estado) {
  opcion_desde_ajustes("GetTcpOption", false, handle, opcion, seccion, estado);
  return 0;
}

int SetKeepaliveOptions(ACE_HANDLE handle, const char* seccion, st_wrk& estado) {
  estado.cfg.get_int(seccion, "TCP_KEEPCNT");  // read for the trace; applied on its own by SetTcpOption
  const int intervalo = estado.cfg.get_int(seccion, "TCP_KEEPINTVL");
  const int inactividad = estado.cfg.get_int(seccion, "TCP_KEEPIDLE");
  const int rc = fijar_keepalive(handle, inactividad, intervalo);
  // The trace reads the three settings again rather than reuse the values
  // above: every read leaves its own lines in the settings store's trace.
  if (estado.log != nullptr) {
    estado.log->log(kNivel,
                    "SetKeepaliveOptions=>HANDLE=%d, TCP_KEEPIDLE=%d, TCP_KEEPINTVL=%d, TCP_KEEPCNT=%d\n",
                    plataforma::numero_handle(handle), estado.cfg.get_int(seccion, "TCP_KEEPIDLE"),
                    estado.cfg.get_int(seccion, "TCP_KEEPINTVL"), estado.cfg.get_int(seccion, "TCP_KEEPCNT"));
  }
  return rc;
}

int fijar_opcion(unsigned indice, ACE_HANDLE handle, int valor) {
  ACE_OS::socket_init();
  Opcion opcion;
  if (!opcion_de(indice, &opcion)) return 0;
  if (plataforma::fijar_opcion_entera(handle, opcion.nivel, opcion.nombre, valor) == -1) return -1;
  return leer_valor(opcion, handle);  // the stack may have rounded it
}

int leer_opcion(unsigned indice, ACE_HANDLE handle) {
  ACE_OS::socket_init();
  Opcion opcion;
  if (!opcion_de(indice, &opcion)) return 0;
  return leer_valor(opcion, handle);
}

int fijar_keepalive(ACE_HANDLE handle, int inactividad, int intervalo) {
  plataforma::EstadoKeepalive salida;
  if (plataforma::activar_keepalive(handle, inactividad, intervalo, &salida) == 0) return 0;
  std::printf("WSAioclt=>RC=%d, onoff=%d, keepalive_time=%d, keepalive_interval=%d %s\n", -1, salida.activo,
              salida.tiempo, salida.intervalo, texto_errno_s().c_str());
  std::fflush(stdout);
  return -1;
}

std::string texto_conexion(const ACE_SOCK_Stream& stream) {
  ACE_INET_Addr par;
  char texto[256];
  if (stream.get_remote_addr(par) == -1 || par.addr_to_string(texto, sizeof texto, 1) == -1) {
    return "Connection from (desconocido)";
  }
  return std::string("Connection from ") + texto;
}

std::string direccion_remota(const ACE_SOCK_Stream& stream) {
  ACE_INET_Addr par;
  char texto[256];
  if (stream.get_remote_addr(par) == -1 || par.addr_to_string(texto, sizeof texto, 1) == -1) return "-";
  return texto;
}

int puerto_remoto(const ACE_SOCK_Stream& stream) {
  ACE_INET_Addr par;
  if (stream.get_remote_addr(par) == -1) return 0;
  return par.get_port_number();
}

ACE_INET_Addr& elegir_iflocal(const ACE_INET_Addr* interfaces, size_t cuantas, ACE_INET_Addr& direccion,
                              NUB::nubLog* log) {
  for (size_t i = 0; i < cuantas; ++i) {
    char texto[256];
    if (interfaces[i].get_host_addr(texto, sizeof texto) == nullptr) texto[0] = '\0';
    if (ACE_OS::strcmp(texto, "127.0.0.1") == 0) {
      if (log != nullptr)
        log->log(kNivel, "%s::iniciar()=>ignorando if %d=%s", "obtener_iflocal", (int)i, texto);
      continue;
    }
    if (log != nullptr)
      log->log(kNivel, "%s::iniciar()=>guardando if %d=%s", "obtener_iflocal", (int)i, texto);
    direccion = interfaces[i];
    break;
  }
  return direccion;
}

ACE_INET_Addr& obtener_iflocal(ACE_INET_Addr& direccion, st_wrk& estado) {
  direccion = ACE_INET_Addr();
  size_t cuantas = 0;
  ACE_INET_Addr* interfaces = nullptr;
  if (ACE::get_ip_interfaces(cuantas, interfaces) == -1) return direccion;
  elegir_iflocal(interfaces, cuantas, direccion, estado.log);
  delete[] interfaces;
  return direccion;
}
