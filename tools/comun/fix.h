// fix.h -- FIX 4.x tag=value messages as the tools frame, read and build
// them: "8=BeginString<SOH>9=BodyLength<SOH>...10=CheckSum<SOH>".
#ifndef KOR_TOOLS_COMUN_FIX_H
#define KOR_TOOLS_COMUN_FIX_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace herramientas {

const char kSoh = 0x01;
// The largest body a tool takes: a peer announcing more has lost its framing
// or is hostile, and nothing is allocated for it.
const size_t kMaxCuerpoFix = 65536;

enum class CorteFix {
  completo,    // *largo holds the message's size
  incompleto,  // the bytes so far are a valid beginning; more must come
  danado,      // the bytes cannot begin a message: the framing is lost
};

// Frames the message at the start of `datos[0, n)` strictly: "8=", a
// BeginString, SOH, "9=", 1 to 6 digits, SOH, BodyLength bytes, then "10=",
// three digits and SOH. The checksum's value is not looked at here.
CorteFix cortar_fix(const char* datos, size_t n, size_t* largo);

using CamposFix = std::vector<std::pair<int, std::string>>;

// The fields of a whole message in order. False when one of them is not
// "tag=value" with a numeric tag.
bool leer_campos_fix(const std::string& mensaje, CamposFix* campos);

// The value of the first field `tag`, or empty.
std::string valor_fix(const CamposFix& campos, int tag);

// The sum of the bytes modulo 256, as CheckSum takes it.
int suma_fix(const char* datos, size_t n);

// True when the three digits of the trailing "10=" field equal the sum of
// every byte before that field.
bool suma_fix_correcta(const std::string& mensaje);

// What the standard header of an outgoing message carries.
struct CabeceraFix {
  std::string version;    // 8, BeginString
  std::string tipo;       // 35, MsgType
  std::string remitente;  // 49, SenderCompID
  std::string destino;    // 56, TargetCompID
  int secuencia = 1;      // 34, MsgSeqNum
  std::string hora;       // 52, SendingTime
};

// A whole message: the header fields in the order above, then `cuerpo`,
// with BodyLength and CheckSum computed.
std::string armar_fix(const CabeceraFix& cabecera, const CamposFix& cuerpo);

// The current UTC time as FIX writes it: "YYYYMMDD-HH:MM:SS.sss".
std::string hora_fix();

// A message for a console line: its fields with '|' between them.
std::string texto_fix(const std::string& mensaje);

}  // namespace herramientas

#endif  // KOR_TOOLS_COMUN_FIX_H
