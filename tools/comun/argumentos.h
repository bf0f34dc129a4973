// argumentos.h -- the option values the tools share: whole numbers within a
// range and lists of ports.
#ifndef KOR_TOOLS_COMUN_ARGUMENTOS_H
#define KOR_TOOLS_COMUN_ARGUMENTOS_H

#include <string>
#include <vector>

#include <ace/Basic_Types.h>

namespace herramientas {

// A decimal number written whole (digits only, no sign, no spaces) within
// [minimo, maximo]. False, leaving *valor alone, for anything else.
bool leer_numero(const std::string& texto, long long minimo, long long maximo, long long* valor);

// Ports separated by commas, each 0 to 65535 (0: the system chooses one).
// An empty text is an empty list. False for anything else.
bool leer_puertos(const std::string& texto, std::vector<u_short>* puertos);

}  // namespace herramientas

#endif  // KOR_TOOLS_COMUN_ARGUMENTOS_H
