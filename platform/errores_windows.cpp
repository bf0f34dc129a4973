// errores_windows.cpp -- error meanings and ids on Windows (ACE maps the
// Winsock codes: EWOULDBLOCK is WSAEWOULDBLOCK, ETIMEDOUT is WSAETIMEDOUT).
#include <ace/os_include/os_errno.h>
#include <winsock2.h>
#include <windows.h>

#include "platform/errores.h"

namespace plataforma {

// Each test compares a code with the numbers that carry one meaning, and the last functions ask
// Windows for the thread's error and the ids. Where a test lists both a Winsock name and a plain
// errno name, either number is accepted.
bool es_bloqueo(int codigo) { return codigo == EWOULDBLOCK || codigo == EAGAIN; }
bool es_limite_tiempo(int codigo) { return codigo == ETIME; }
bool es_abandono(int codigo) { return codigo == ECANCELED; }
bool es_tiempo_agotado(int codigo) { return codigo == ETIMEDOUT; }
bool es_cola_desactivada(int codigo) { return codigo == ESHUTDOWN; }
bool es_opcion_no_soportada(int codigo) { return codigo == WSAEOPNOTSUPP || codigo == WSAENOPROTOOPT; }
bool es_interrupcion(int codigo) { return codigo == EINTR || codigo == WSAEINTR; }
bool es_direccion_ajena(int codigo) { return codigo == WSAEADDRNOTAVAIL || codigo == EADDRNOTAVAIL; }
bool es_direccion_en_uso(int codigo) { return codigo == WSAEADDRINUSE || codigo == EADDRINUSE; }
bool es_recurso_agotado(int codigo) {
  return codigo == WSAEMFILE || codigo == WSAENOBUFS || codigo == EMFILE || codigo == ENFILE ||
         codigo == ENOBUFS || codigo == ENOMEM;
}
// Later API calls on the same thread can overwrite this value, so it has to be read right after
// the failure.
int ultimo_error_sistema() { return static_cast<int>(::GetLastError()); }
// Windows may reuse the number once the thread has ended.
unsigned long numero_hilo() { return static_cast<unsigned long>(::GetCurrentThreadId()); }
int numero_proceso() { return static_cast<int>(::GetCurrentProcessId()); }

}  // namespace plataforma
