// ClienteFix.cpp -- orders out, execution reports back.
#include "tools/korcliente/ClienteFix.h"

#include <cstdio>

#include "tools/comun/registros.h"

using herramientas::CamposFix;

namespace {

// Speaks the client side of a FIX session over the connection that Cliente handles.
// abrir_intercambio sends the Logon and waits for its answer, unidad builds the orders, and
// cerrar_intercambio sends the Logout and waits again. Received bytes go through cortar, which
// cuts out whole messages, to atender, which answers TestRequests, sets the flags those two waits
// look at and gives recibido the ClOrdID of an execution report. Outgoing messages get their
// header from armar, whose callers must already hold mtx_secuencia_.
const char kVersion[] = "FIX.4.2";
const char kDestino[] = "KORHOST";
const char kHeartBtInt[] = "30";

}  // namespace

ClienteFix::ClienteFix(const OpcionesCliente& opciones, herramientas::Pantalla& pantalla)
    : Cliente(opciones, pantalla, "orders") {}

long ClienteFix::cantidad() const { return opciones_.cantidad; }

// The sequence number is taken and the message sent under one lock, so
// the numbers reach the wire in order whichever thread sends.
std::string ClienteFix::armar(const std::string& tipo, const CamposFix& cuerpo) {
  herramientas::CabeceraFix cabecera;
  cabecera.version = kVersion;
  cabecera.tipo = tipo;
  cabecera.remitente = opciones_.codigo;
  cabecera.destino = kDestino;
  // Not locked here: the callers hold mtx_secuencia_, and a std::mutex cannot be taken twice by
  // one thread.
  cabecera.secuencia = secuencia_++;
  cabecera.hora = herramientas::hora_fix();
  return herramientas::armar_fix(cabecera, cuerpo);
}

bool ClienteFix::abrir_intercambio() {
  bool enviado;
  {
    std::lock_guard<std::mutex> guard(mtx_secuencia_);
    // 141=Y asks for numbering to restart at 1, which agrees with secuencia_ starting at 1 in a
    // new client.
    enviado = enviar(armar("A", {{98, "0"}, {108, kHeartBtInt}, {141, "Y"}}));
  }
  // The wait comes after the lock is released: atender needs mtx_secuencia_ to answer a
  // TestRequest, and would block before it could reach the Logon.
  if (!enviado || !esperar([this] { return logon_; }, plazo())) {
    pantalla_.error("no Logon answer");
    return false;
  }
  return true;
}

std::string ClienteFix::unidad(long i, std::string* clave) {
  char id[32];
  // Code KOR1 and i = 0 give KOR1-00000001. The same text goes out as tag 11, and atender reads it
  // back from the report.
  std::snprintf(id, sizeof id, "%.4s-%08ld", opciones_.codigo.c_str(), i + 1);
  *clave = id;
  std::lock_guard<std::mutex> guard(mtx_secuencia_);
  const std::string hora = herramientas::hora_fix();
  // Even i buys and odd i sells, so i = 0 gives side 1 and i = 1 side 2.
  return armar("D", {{11, id},
                     {21, "1"},
                     {55, "KOR"},
                     {54, i % 2 == 0 ? "1" : "2"},
                     {60, hora},
                     {38, "100"},
                     {40, "2"},
                     {44, "10.25"}});
}

void ClienteFix::cerrar_intercambio() {
  bool enviado;
  {
    std::lock_guard<std::mutex> guard(mtx_secuencia_);
    enviado = enviar(armar("5", {}));
  }
  if (enviado && !esperar([this] { return logout_; }, plazo())) pantalla_.error("no Logout answer");
}

bool ClienteFix::cortar(std::string& entrada) {
  for (;;) {
    size_t largo = 0;
    const herramientas::CorteFix corte = herramientas::cortar_fix(entrada.data(), entrada.size(), &largo);
    // The unfinished tail stays in `entrada`, to be completed by bytes that arrive later.
    if (corte == herramientas::CorteFix::incompleto) return true;
    if (corte == herramientas::CorteFix::danado) {
      pantalla_.error("FIX framing lost at '%s'", herramientas::texto_fix(entrada).c_str());
      return false;
    }
    const std::string mensaje = entrada.substr(0, largo);
    entrada.erase(0, largo);
    if (!atender(mensaje)) return false;
  }
}

bool ClienteFix::atender(const std::string& mensaje) {
  pantalla_.unidad("", "<-", mensaje.size(), "fix", herramientas::texto_fix(mensaje));
  CamposFix campos;
  if (!herramientas::suma_fix_correcta(mensaje) || !herramientas::leer_campos_fix(mensaje, &campos)) {
    pantalla_.error("FIX message with a bad checksum or field dropped");
    // The cut itself was good, so reading goes on; the message is still reported, with an empty
    // key because its fields cannot be relied on.
    recibido(std::string());
    return true;
  }
  const std::string tipo = herramientas::valor_fix(campos, 35);
  if (tipo == "1") {
    std::lock_guard<std::mutex> guard(mtx_secuencia_);
    // The answer must carry the request's own tag 112, which is how the other side pairs them.
    if (!enviar(armar("0", {{112, herramientas::valor_fix(campos, 112)}}))) return false;
  }
  {
    auto guard = lock();
    if (tipo == "A") logon_ = true;
    if (tipo == "5") logout_ = true;
  }
  recibido(tipo == "8" ? herramientas::valor_fix(campos, 11) : std::string());
  return true;
}
