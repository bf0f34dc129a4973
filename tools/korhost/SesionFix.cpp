// SesionFix.cpp -- the FIX acceptor of a Fix-kind port.
#include "tools/korhost/SesionFix.h"

#include <cstdio>

#include "records/unidades.h"
#include "tools/comun/argumentos.h"
#include "tools/comun/registros.h"

using herramientas::CamposFix;
using herramientas::valor_fix;

namespace {

const int kTagBeginString = 8;
const int kTagMsgType = 35;
const int kTagSender = 49;
const int kTagTarget = 56;
const char kHeartBtIntDefecto[] = "30";
const char kPrecioDefecto[] = "100";
const long long kMaxHeartBtInt = 86400;

// Before 4.3 an execution report carries ExecTransType and ExecType 2
// (fill); from 4.3 on ExecType 2 is gone and a fill is F (trade).
bool version_antigua(const std::string& version) { return version < "FIX.4.3"; }

}  // namespace

SesionFix::SesionFix(int numero, const OpcionesHost& opciones, Contadores& contadores,
                     herramientas::Pantalla& pantalla)
    : Sesion(numero, opciones, contadores, pantalla) {}

bool SesionFix::atender(std::string& entrada) {
  while (!entrada.empty()) {
    const long tomados = entrada[0] == '8' ? tomar_fix(entrada) : tomar_unidad(entrada);
    if (tomados < 0) return false;
    if (tomados == 0) return true;
    entrada.erase(0, static_cast<size_t>(tomados));
  }
  return true;
}

long SesionFix::tomar_fix(const std::string& entrada) {
  size_t largo = 0;
  switch (herramientas::cortar_fix(entrada.data(), entrada.size(), &largo)) {
    case herramientas::CorteFix::incompleto:
      return 0;
    case herramientas::CorteFix::danado:
      pantalla_.error("%s FIX framing lost at '%s'", nombre_.c_str(),
                      herramientas::texto_fix(entrada).c_str());
      return -1;
    case herramientas::CorteFix::completo:
      break;
  }
  primera_unidad_ = false;
  return atender_mensaje(entrada.substr(0, largo)) ? static_cast<long>(largo) : -1;
}

// Units of the agent's own framing: heartbeats, and a presentation should
// the agent open a Fix-kind session the way it opens the others.
long SesionFix::tomar_unidad(const std::string& entrada) {
  const int n = static_cast<int>(entrada.size());
  if (n < kCabeceraBloque) return 0;
  const bool es_hb = es_latido(entrada.data(), n);
  const int largo = es_hb ? kLargoLatido : largo_unidad(entrada.data());
  if (largo == kUnidadDanada) {
    pantalla_.error("%s neither FIX nor a unit at '%s'", nombre_.c_str(),
                    herramientas::texto_consola(entrada.data(), entrada.size(), false).c_str());
    return -1;
  }
  if (largo > n) return 0;
  mostrar("<-", static_cast<size_t>(largo), herramientas::clase_unidad(entrada.data(), es_hb),
          es_hb ? std::string()
                : herramientas::texto_consola(entrada.data() + kLargoCampo,
                                              static_cast<size_t>(largo - kLargoCampo), true));
  const bool primera = primera_unidad_;
  primera_unidad_ = false;
  if (es_hb) {
    ++latidos_;
  } else if (primera && es_presentacion(entrada.data(), largo)) {
    if (!responder_presentacion(entrada.data())) return -1;
  } else {
    ++ignorados_;
  }
  return largo;
}

bool SesionFix::atender_mensaje(const std::string& mensaje) {
  ++recibidos_;
  mostrar("<-", mensaje.size(), "fix", herramientas::texto_fix(mensaje));
  CamposFix campos;
  // A message with a wrong checksum is dropped unanswered, as FIX asks; the
  // peer finds the gap by its sequence numbers.
  if (!herramientas::suma_fix_correcta(mensaje) || !herramientas::leer_campos_fix(mensaje, &campos)) {
    pantalla_.aviso("%s FIX message with a bad checksum or field dropped", nombre_.c_str());
    ++ignorados_;
    return true;
  }
  const std::string tipo = valor_fix(campos, kTagMsgType);
  if (tipo == "A") {
    tomar_logon(campos);
    CamposFix cuerpo = {{98, "0"},
                        {108, valor_fix(campos, 108).empty() ? kHeartBtIntDefecto : valor_fix(campos, 108)}};
    if (valor_fix(campos, 141) == "Y") cuerpo.emplace_back(141, "Y");
    return responder(campos, "A", cuerpo, secuencia_++);
  }
  if (tipo == "1") return responder(campos, "0", {{112, valor_fix(campos, 112)}}, secuencia_++);
  if (tipo == "D") {
    ++ordenes_;
    return responder(campos, "8", ejecucion(campos), secuencia_++);
  }
  if (tipo == "2") return rellenar(campos);
  if (tipo == "5") {
    responder(campos, "5", {}, secuencia_++);
    pantalla_.aviso("%s FIX logout", nombre_.c_str());
    return false;
  }
  // Heartbeats, sequence resets, rejects and whatever else need no answer.
  return true;
}

bool SesionFix::responder(const CamposFix& recibido, const std::string& tipo, const CamposFix& cuerpo,
                          int secuencia) {
  herramientas::CabeceraFix cabecera;
  cabecera.version = valor_fix(recibido, kTagBeginString);
  cabecera.tipo = tipo;
  cabecera.remitente = valor_fix(recibido, kTagTarget);
  cabecera.destino = valor_fix(recibido, kTagSender);
  cabecera.secuencia = secuencia;
  cabecera.hora = herramientas::hora_fix();
  const std::string mensaje = herramientas::armar_fix(cabecera, cuerpo);
  mostrar("->", mensaje.size(), "fix", herramientas::texto_fix(mensaje));
  ++enviados_;
  ultimo_envio_ = Reloj::now();
  return enviar(mensaje);
}

// The Logon fixes whom the session's own Heartbeats go to, and how often.
void SesionFix::tomar_logon(const CamposFix& logon) {
  logon_ = logon;
  long long segundos = 0;
  latido_ = std::chrono::seconds(
      herramientas::leer_numero(valor_fix(logon, 108), 1, kMaxHeartBtInt, &segundos) ? segundos : 0);
}

bool SesionFix::vencer(Reloj::time_point ahora) {
  if (ahora < proximo()) return true;
  return responder(logon_, "0", {}, secuencia_++);
}

Sesion::Reloj::time_point SesionFix::proximo() const {
  return latido_.count() > 0 ? ultimo_envio_ + latido_ : Reloj::time_point::max();
}

// The order filled whole at once, at its price (or a fixed one for a
// market order).
CamposFix SesionFix::ejecucion(const CamposFix& orden) const {
  const unsigned long long id = contadores_.orden++;
  char orden_id[32];
  char ejecucion_id[32];
  std::snprintf(orden_id, sizeof orden_id, "O%llu", id);
  std::snprintf(ejecucion_id, sizeof ejecucion_id, "E%llu", id);
  const std::string cantidad = valor_fix(orden, 38).empty() ? "0" : valor_fix(orden, 38);
  const std::string precio = valor_fix(orden, 44).empty() ? kPrecioDefecto : valor_fix(orden, 44);
  CamposFix cuerpo = {{37, orden_id}, {11, valor_fix(orden, 11)}, {17, ejecucion_id}};
  if (version_antigua(valor_fix(orden, kTagBeginString))) {
    cuerpo.emplace_back(20, "0");
    cuerpo.emplace_back(150, "2");
  } else {
    cuerpo.emplace_back(150, "F");
  }
  const CamposFix resto = {{39, "2"},
                           {55, valor_fix(orden, 55)},
                           {54, valor_fix(orden, 54)},
                           {38, cantidad},
                           {32, cantidad},
                           {31, precio},
                           {151, "0"},
                           {14, cantidad},
                           {6, precio},
                           {60, herramientas::hora_fix()}};
  cuerpo.insert(cuerpo.end(), resto.begin(), resto.end());
  return cuerpo;
}

// A ResendRequest: nothing this acceptor sent is worth sending again, so
// the range is skipped with one SequenceReset-GapFill up to the next number.
// PossDupFlag and OrigSendingTime come first: they belong to the header.
bool SesionFix::rellenar(const CamposFix& pedido) {
  long long desde = 0;
  const std::string texto = valor_fix(pedido, 7);
  for (char c : texto) {
    if (c < '0' || c > '9' || desde > 1000000000) return true;
    desde = desde * 10 + (c - '0');
  }
  if (desde < 1 || desde >= secuencia_) return true;
  const std::string hora = herramientas::hora_fix();
  return responder(pedido, "4", {{43, "Y"}, {122, hora}, {123, "Y"}, {36, std::to_string(secuencia_)}},
                   static_cast<int>(desde));
}

std::string SesionFix::resumen() const {
  char texto[256];
  std::snprintf(texto, sizeof texto, "FIX in: %ld (%ld orders), out: %ld; %ld units ignored, %ld heartbeats",
                recibidos_, ordenes_, enviados_, ignorados_, latidos_);
  return texto;
}
