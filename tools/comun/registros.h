// registros.h -- EBCDIC records as a local application writes them, and the
// one-line views of units that the tools print.
#ifndef KOR_TOOLS_COMUN_REGISTROS_H
#define KOR_TOOLS_COMUN_REGISTROS_H

#include <cstddef>
#include <string>

namespace herramientas {

// The largest record: a length field of 9999 and the byte it does not count.
const int kMaxRegistro = 10000;
// How much of a unit's text a console line shows.
const size_t kAnchoTexto = 60;

// A record carrying the ASCII `texto`: the length field (the record's size
// less one, as 4 EBCDIC digits), then the text translated to EBCDIC. Empty
// when the record would exceed kMaxRegistro bytes.
std::string armar_registro(const std::string& texto);

// What a console line shows of `n` bytes: translated from EBCDIC when
// `ebcdic`, FIX's field separator as '|', any other byte that does not print
// as '.', at most kAnchoTexto characters.
std::string texto_consola(const char* datos, size_t n, bool ebcdic);

// The name of a unit cut from an agent stream: "heartbeat", "block 1" to
// "block 3", or "record".
std::string clase_unidad(const char* unidad, bool es_latido);

}  // namespace herramientas

#endif  // KOR_TOOLS_COMUN_REGISTROS_H
