// Sesion.cpp -- the thread, the loop and the shared steps of a session.
#include "tools/korhost/Sesion.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

#include <ace/OS_NS_time.h>
#include <cryptopp/misc.h>

#include "host/clave_sesion.h"
#include "libnub-1.0/huella.h"
#include "records/unidades.h"
#include "support/utilidades.h"
#include "tools/comun/registros.h"

namespace {

// Only the size of one read: a unit longer than this still gets through, since entrada_ gathers
// its pieces over several reads.
const size_t kTrozo = 65536;
const long kTramoMs = 250;
// The answer built in responder_presentacion() keeps its type at the same place: 4 + 6 + 6 + 11
// characters come before "0007", which makes 27.
const int kOffsetTipo = 27;
const unsigned char kTipoPresentacion[4] = {0xF0, 0xF0, 0xF0, 0xF7};  // "0007" in EBCDIC
const unsigned long long kSesiones = 10000000000ULL;                  // 10 digits

// Today's local date as yymmdd.
std::string hoy() {
  const time_t ahora = ACE_OS::time(nullptr);
  struct tm t;
  ACE_OS::localtime_r(&ahora, &t);
  char texto[8];
  std::strftime(texto, sizeof texto, "%y%m%d", &t);
  return texto;
}

}  // namespace

Sesion::Sesion(int numero, const OpcionesHost& opciones, Contadores& contadores,
               herramientas::Pantalla& pantalla)
    : opciones_(opciones),
      contadores_(contadores),
      pantalla_(pantalla),
      nombre_("#" + std::to_string(numero)) {}

Sesion::~Sesion() = default;

bool Sesion::iniciar() {
  try {
    // svc() reaches the derived class's virtual methods at once, so the object must be fully
    // constructed and its connection accepted before this runs.
    hilo_ = std::thread(&Sesion::svc, this);
  } catch (const std::system_error& e) {
    pantalla_.error("%s cannot start its thread: %s", nombre_.c_str(), e.what());
    return false;
  }
  return true;
}

void Sesion::detener() {
  {
    // Setting the flag under the mutex keeps mantener() from testing it, finding it false and then
    // sleeping through the notification.
    std::lock_guard<std::mutex> guard(parar_mtx_);
    parar_ = true;
  }
  parar_cambio_.notify_all();
  enlace_.cortar();
}

void Sesion::esperar() {
  // A thread that never started, or was already joined, is not joinable, so a repeated call does
  // nothing.
  if (hilo_.joinable()) hilo_.join();
}

bool Sesion::vencer(Reloj::time_point) { return true; }

Sesion::Reloj::time_point Sesion::proximo() const { return Reloj::time_point::max(); }

void Sesion::svc() {
  bucle();
  // The peer sees the end at once; the handle itself is closed by the owner
  // after the join, so no other thread can meet its number reused.
  enlace_.cortar();
  // Set last, because Simulador::recoger() takes it as leave to join and destroy the session.
  terminada_ = true;
}

void Sesion::bucle() {
  while (!parar_) {
    const int listo = enlace_.esperar(espera());
    if (listo < 0) {
      terminar("receive error: " + texto_errno_s());
      return;
    }
    // leer() has already printed the closing line when it returns false; leaving by return keeps
    // terminar() from printing a second one.
    if (listo > 0 && !leer()) return;
    if (mantenida_) {
      mantener();
      break;
    }
    // Runs on each round, after a read as well as after a wait that timed out, so a peer that
    // never stops sending cannot hold back the timed work.
    if (!vencer(Reloj::now())) {
      terminar("ended");
      return;
    }
  }
  terminar("stopped");
}

void Sesion::mantener() {
  pantalla_.aviso("%s closed by the peer; kept open until the simulator stops", nombre_.c_str());
  std::unique_lock<std::mutex> lock(parar_mtx_);
  parar_cambio_.wait(lock, [this] { return parar_.load(); });
}

bool Sesion::leer() {
  char buffer[kTrozo];
  const ssize_t n = enlace_.recibir(buffer, sizeof buffer);
  if (n == 0 && opciones_.mantener && !parar_) {
    mantenida_ = true;
    return true;
  }
  if (n <= 0) {
    // A stop cuts the socket, which reads as the end of the stream.
    terminar(parar_ ? "stopped" : n == 0 ? "closed by the peer" : "receive error: " + texto_errno_s());
    return false;
  }
  entrada_.append(buffer, static_cast<size_t>(n));
  // atender() erases the units it took; an incomplete one stays at the front of entrada_ and the
  // next read completes it.
  if (!atender(entrada_)) {
    terminar("ended");
    return false;
  }
  return true;
}

ACE_Time_Value Sesion::espera() const {
  long ms = kTramoMs;
  const Reloj::time_point siguiente = proximo();
  if (siguiente != Reloj::time_point::max()) {
    const auto resto =
        std::chrono::duration_cast<std::chrono::milliseconds>(siguiente - Reloj::now()).count();
    // Work due in 90 ms gives a wait of 90, work due in 4000 ms gives 250, and work already
    // overdue gives 0, which only polls the socket.
    ms = static_cast<long>(std::max<long long>(0, std::min<long long>(resto, kTramoMs)));
  }
  ACE_Time_Value limite;
  limite.msec(ms);
  return limite;
}

void Sesion::terminar(const std::string& motivo) {
  pantalla_.aviso("%s %s; %s", nombre_.c_str(), motivo.c_str(), resumen().c_str());
}

bool Sesion::enviar(const std::string& bytes) { return enlace_.enviar(bytes.data(), bytes.size(), parar_); }

void Sesion::mostrar(const char* sentido, size_t largo, const std::string& clase, const std::string& texto) {
  pantalla_.unidad(nombre_, sentido, largo, clase, texto);
}

bool Sesion::es_presentacion(const char* unidad, int largo) {
  // The length test comes first: the type ends at byte 30, so a shorter unit must not be compared.
  // Blocks are ruled out because their bytes at that offset are not a record's type.
  return largo >= kOffsetTipo + 4 && !es_tipo_bloque(unidad[kLargoCampo]) &&
         std::memcmp(unidad + kOffsetTipo, kTipoPresentacion, sizeof kTipoPresentacion) == 0;
}

bool Sesion::responder_presentacion(const char* unidad) {
  // From here on fecha() returns this stored value, so the key stays the one that matches the
  // answer even if the session runs past midnight.
  fecha_ = fecha();
  // The atomic increment gives concurrent sessions different numbers, and the remainder keeps the
  // field at ten digits: 10000000000 goes out as 0000000000.
  const unsigned long long numero = contadores_.sesion++ % kSesiones;
  char numero_texto[16];
  std::snprintf(numero_texto, sizeof numero_texto, "%010llu", numero);
  // Its length field (42), zeros, the date, zeros, message type 0007, the
  // session number, the cipher flag, the end mark.
  const std::string respuesta = std::string("0042") + "000000" + fecha_ + "00000000000" + "0007" +
                                numero_texto + (opciones_.cifrado ? 'S' : 'N') + ".";
  pantalla_.aviso("%s presentation of agent %s: session %010llu, date %s, %s", nombre_.c_str(),
                  codigo_agente(unidad).c_str(), numero, fecha_.c_str(),
                  opciones_.cifrado ? "enciphered" : "not enciphered");
  if (opciones_.cifrado) {
    unsigned char k[kLargoClaveSesion];
    clave(k);
    pantalla_.aviso("%s session key %s", nombre_.c_str(), NUB::huella_clave(k, sizeof k).c_str());
    // A plain memset on an array about to go out of scope could be optimised away.
    CryptoPP::SecureWipeArray(k, sizeof k);
  }
  std::string unidad_respuesta = respuesta;
  ascii_a_ebcdic(respuesta.data(), static_cast<int>(respuesta.size()), &unidad_respuesta[0]);
  if (!enviar(unidad_respuesta)) return false;
  mostrar("->", unidad_respuesta.size(), "record",
          herramientas::texto_consola(respuesta.data() + kLargoCampo, respuesta.size() - kLargoCampo, false));
  return true;
}

std::string Sesion::fecha() const {
  // The answer's date wins, then the one given in the options, then today's.
  if (!fecha_.empty()) return fecha_;
  return opciones_.fecha.empty() ? hoy() : opciones_.fecha;
}

void Sesion::clave(unsigned char destino[32]) const {
  derivar_clave_sesion(opciones_.prefijo, fecha().c_str(), destino);
}
