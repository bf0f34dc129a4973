// lectores.cpp -- the socket readers of records and Fix-kind units.
#include "records/lectores.h"

#include <cerrno>
#include <string>

#include <ace/ACE.h>
#include <ace/os_include/sys/os_uio.h>

#include "platform/errores.h"
#include "platform/sockets.h"
#include "records/unidades.h"
#include "support/utilidades.h"

namespace {

using plataforma::numero_handle;

const char kRegkor[] = "\tREGKOR_Read";
const char kFix[] = "\tREG_ReadFix";
const int kPedidoMinimo = 5;         // what a receive asks for when nothing is reported pending
const int kDatosPorTimeout = 5;      // the rest of a Fix unit may take 5 x TIMEOUT seconds
const int kLimiteDatosDefecto = 30;  // seconds, when TIMEOUT is 0 or less

// The error a failed receive left: errno, or the system's own last error
// when errno says nothing.
int error_recepcion(int guardado) { return guardado != 0 ? guardado : plataforma::ultimo_error_sistema(); }

// How many bytes the next receive asks for: what is pending, 5 when the
// socket reports nothing (or cannot tell), never more than `libre`.
int bytes_a_pedir(ACE_HANDLE handle, int libre) {
  int pendientes = 0;
  if (plataforma::bytes_pendientes(handle, &pendientes) == -1 || pendientes <= 0) pendientes = kPedidoMinimo;
  return pendientes < libre ? pendientes : libre;
}

// Reads the 20-byte head of a Fix unit into `buffer`, waiting again for as
// long as the read times out. Bytes that arrived before a time-out are kept
// and the next attempt asks only for the rest: dropping them would shift the
// stream. Returns 20, 0 when the peer closed, or the failed read's result.
ssize_t leer_cabecera_fix(char* buffer, ACE_HANDLE handle, const ACE_Time_Value* limite, const char* nombre,
                          NUB::nubLog* log) {
  size_t hechos = 0;
  for (;;) {
    if (log != nullptr) {
      log->log(200, "%s=%s>LEYENDO DEL [HANDLE=%d] RC=%d...\n", nombre, kFix, numero_handle(handle),
               static_cast<int>(hechos));
    }
    size_t transferidos = 0;
    errno = 0;
    const ssize_t rc = ACE::recv_n(handle, buffer + hechos, kCabeceraFix - hechos, limite, &transferidos);
    const int guardado = errno;
    hechos += transferidos;
    if (rc > 0) return kCabeceraFix;
    if (rc == 0) {
      if (log != nullptr) log->log(0, "%s=%s=>desconexion\n", nombre, kFix);
      return 0;
    }
    if (plataforma::es_limite_tiempo(error_recepcion(guardado)) || plataforma::es_bloqueo(guardado)) {
      if (log != nullptr) log->log(200, "%s=>TIMEOUT EN LECTURA ..REINTENTANDO\n", nombre);
      errno = 0;
      continue;
    }
    if (log != nullptr) {
      errno = guardado;
      log->log(0, "%s=%s>ERROR RECIBIENDO HEADER RC=%d %s\n", nombre, kFix, static_cast<int>(rc),
               texto_errno_s().c_str());
    }
    errno = guardado;
    return rc;
  }
}

// Reads the rest of a Fix unit whose size is `largo` and whose head is in
// `buffer`. Returns `largo`, or the failed read's result.
int leer_datos_fix(char* buffer, int largo, ACE_HANDLE handle, const ACE_Time_Value& limite,
                   const char* nombre, NUB::nubLog* log) {
  const int pedidos = largo - kCabeceraFix;
  if (log != nullptr) {
    log->log(75, "%s=%s>LEYENDO DATOS [HANDLE=%d] [BYTES=%d]...\n", nombre, kFix, numero_handle(handle),
             pedidos);
  }
  if (pedidos == 0) return largo;
  errno = 0;
  const ssize_t rc = ACE::recv_n(handle, buffer + kCabeceraFix, static_cast<size_t>(pedidos), &limite);
  if (rc == pedidos) return largo;
  const int guardado = errno;
  if (log != nullptr) {
    log->log(0, "%s=%s>ERROR RECIBIENDO DATOS RC=%d REQ=%d, %s\n", nombre, kFix, static_cast<int>(rc),
             pedidos, texto_errno_s().c_str());
  }
  errno = guardado;
  return static_cast<int>(rc);
}

// Below the level that logs the inside of a receive: what the socket holds
// now, up to all the room, in one receive that does not wait; only when it
// holds nothing does the receive wait, for the usual first bytes, and then
// takes at once whatever came with them. One system call for a burst's
// receive and three for a lone record, where asking what is pending first
// took two and four.
ssize_t recibir_pronto(char* destino, int libre, ACE_HANDLE handle, const ACE_Time_Value* limite) {
  ssize_t rc = plataforma::recibir_sin_esperar(handle, destino, static_cast<size_t>(libre));
  if (rc >= 0 || !plataforma::es_bloqueo(errno)) return rc;
  errno = 0;
  iovec iov;
  iov.iov_base = destino;
  iov.iov_len = static_cast<size_t>(kPedidoMinimo < libre ? kPedidoMinimo : libre);
  rc = ACE::recvv(handle, &iov, 1, limite);
  if (rc > 0 && rc < libre) {
    const int guardado = errno;
    const ssize_t mas =
        plataforma::recibir_sin_esperar(handle, destino + rc, static_cast<size_t>(libre - rc));
    if (mas > 0) rc += mas;  // a close or a failure shows at the next receive
    errno = guardado;
  }
  return rc;
}

}  // namespace

int REGKOR_Read(char* destino, int libre, ACE_HANDLE* socket, int* leidos, const ACE_Time_Value* limite,
                const char* nombre, bool sin_limite, st_wrk& estado, int* recibidos) {
  NUB::nubLog* const log = estado.log;
  const ACE_HANDLE handle = socket != nullptr ? *socket : ACE_INVALID_HANDLE;
  errno = 0;
  ssize_t rc = -1;
  if ((log == nullptr || log->nivel() < 75) && libre > 0 && destino != nullptr) {
    rc = recibir_pronto(destino, libre, handle, sin_limite ? nullptr : limite);
  } else {
    const int pedidos = libre > 0 ? bytes_a_pedir(handle, libre) : 0;
    if (log != nullptr) {
      log->log(400, "%s=%s>bytes por leer [%d] \n", nombre, kRegkor, pedidos);
      log->log(75, "%s=%s>LEYENDO HEADER [HANDLE=%d] [BYTES=%d]...%s timeout\n", nombre, kRegkor,
               numero_handle(handle), pedidos, sin_limite ? "sin" : "con");
      log->log(200, "%s=%s>LEYENDO DEL [HANDLE=%d] RC=%d...\n", nombre, kRegkor, numero_handle(handle), 0);
    }
    if (pedidos < 1 || destino == nullptr) {
      errno = EINVAL;  // no room: a receive of 0 bytes would read as a closed peer
    } else {
      iovec iov;
      iov.iov_base = destino;
      iov.iov_len = static_cast<size_t>(pedidos);
      rc = ACE::recvv(handle, &iov, 1, sin_limite ? nullptr : limite);
    }
  }
  const int guardado = errno;

  int resultado = static_cast<int>(rc);
  if (rc > 0) {
    if (es_latido(destino, static_cast<int>(rc))) {
      if (log != nullptr) log->log(75, "%s=>latido DLV ...\n", nombre);
      resultado = 1;
    }
  } else if (rc == 0) {
    if (log != nullptr) log->log(200, "%s=%s=>desconexion\n", nombre, kRegkor);
  } else if (plataforma::es_limite_tiempo(error_recepcion(guardado)) || plataforma::es_bloqueo(guardado) ||
             (plataforma::es_tiempo_agotado(guardado) && sin_limite)) {
    if (log != nullptr) log->log(200, "%s=>TIMEOUT EN LECTURA ..REINTENTANDO\n", nombre);
    resultado = kReintentar;
  } else if (log != nullptr) {
    errno = guardado;
    log->log(0, "%s=%s>ERROR RECIBIENDO HEADER RC=%d %s\n", nombre, kRegkor, resultado,
             texto_errno_s().c_str());
  }

  if (log != nullptr) {
    log->log(75, "%s=%s>RECIBIDOS [HANDLE=%d] [BYTES=%d]...\n", nombre, kRegkor, numero_handle(handle),
             static_cast<int>(rc));
  }
  if (leidos != nullptr) *leidos = resultado;
  if (recibidos != nullptr) *recibidos = static_cast<int>(rc);
  errno = guardado;
  return resultado;
}

int REG_ReadFix(char* buffer, ACE_SOCK_Stream& stream, const ACE_Time_Value* limite_cabecera, int* es_bloque,
                int* largo, const char* nombre, const char* seccion, st_wrk& estado) {
  NUB::nubLog* const log = estado.log;
  const ACE_HANDLE handle = stream.get_handle();
  const int timeout = estado.cfg.get_int(seccion, "TIMEOUT");
  const ACE_Time_Value limite_datos(timeout > 0 ? kDatosPorTimeout * timeout : kLimiteDatosDefecto);
  if (es_bloque != nullptr) *es_bloque = 0;
  if (log != nullptr) {
    log->log(75, "%s=%s>LEYENDO HEADER [HANDLE=%d] [BYTES=%d]...\n", nombre, kFix, numero_handle(handle),
             kCabeceraFix);
  }

  int resultado = static_cast<int>(leer_cabecera_fix(buffer, handle, limite_cabecera, nombre, log));
  if (resultado == kCabeceraFix) {
    if (log != nullptr) {
      log->log(75, "%s=%s>RECIBIDOS [HANDLE=%d] [BYTES=%d]...\n", nombre, kFix, numero_handle(handle),
               kCabeceraFix);
      if (log->nivel() > 74) log->volcar(75, false, buffer, kCabeceraFix);
    }
    const CabezaFix cabeza = leer_cabeza_fix(buffer);
    if (cabeza.danada) {
      // A block whose length is no number: nothing of it is passed on, and
      // nothing after it can be found.
      avisar_unidad_danada(estado, nombre, 0, buffer, kCabeceraFix);
      resultado = -1;
      errno = EILSEQ;
    } else if (!cabeza.valido) {
      if (log != nullptr) {
        log->log(0, "%s=%s>ERROR LONGITUD (%d),(%d),(%d) INVALIDA\n", nombre, kFix, cabeza.largo,
                 kCabeceraFix, kMaxFix);
      }
      resultado = -1;
      errno = EILSEQ;
    } else {
      if (log != nullptr) log->log(0, "largo %d", cabeza.largo);
      if (es_bloque != nullptr) *es_bloque = cabeza.es_bloque ? 1 : 0;
      resultado = leer_datos_fix(buffer, cabeza.largo, handle, limite_datos, nombre, log);
    }
  }

  const int guardado = errno;
  if (log != nullptr) log->log(75, "%s=%s>TOTAL LEIDO [BYTES=%d]", nombre, kFix, resultado);
  if (largo != nullptr) *largo = resultado;
  errno = guardado;
  return resultado;
}

void avisar_unidad_danada(st_wrk& estado, const char* nombre, int indice, const char* cabeza,
                          int disponibles) {
  NUB::nubLog* const log = estado.log;
  if (log == nullptr || log->nivel() < 0) return;
  const int n = disponibles < kCabeceraBloque ? disponibles : kCabeceraBloque;
  char hexa[2 * kCabeceraBloque + 1] = {};
  a_hexa(reinterpret_cast<const unsigned char*>(cabeza), n > 0 ? n : 0, hexa);
  log->log(0, "%s::svc()=>ERROR UNIDAD DANADA indice=%d cabecera=%s\n", nombre, indice, hexa);
}
