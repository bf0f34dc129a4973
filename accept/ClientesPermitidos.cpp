// ClientesPermitidos.cpp -- reading and applying the list of admitted
// client addresses.
#include "accept/ClientesPermitidos.h"

#include <ace/INET_Addr.h>

namespace {

// Turns the configured text into base-and-mask pairs and tests peers against them. leer() cuts the
// list at its commas, leer_entrada() parts the address from the prefix length, and
// leer_direccion() and leer_numero() check the digits. permite() reads redes_ without a lock, so
// leer() has to finish before clients are checked.
const char kBlancos[] = " \t";

std::string sin_blancos(const std::string& texto) {
  const std::string::size_type inicio = texto.find_first_not_of(kBlancos);
  if (inicio == std::string::npos) return std::string();
  return texto.substr(inicio, texto.find_last_not_of(kBlancos) - inicio + 1);
}

}  // namespace

bool ClientesPermitidos::leer(const std::string& texto, std::string* mala) {
  const std::string lista = sin_blancos(texto);
  std::vector<Red> redes;
  if (lista.empty() || lista == "0") {
    // Swapping in the empty vector also drops a list read earlier.
    redes_.swap(redes);
    return true;
  }
  std::string::size_type desde = 0;
  for (;;) {
    const std::string::size_type coma = lista.find(',', desde);
    const std::string entrada =
        lista.substr(desde, coma == std::string::npos ? std::string::npos : coma - desde);
    Red red{};
    if (!leer_entrada(sin_blancos(entrada), &red)) {
      *mala = sin_blancos(entrada);
      return false;
    }
    redes.push_back(red);
    if (coma == std::string::npos) break;
    // After a trailing comma this equals the list's size, where substr still gives an empty entry,
    // which is then refused.
    desde = coma + 1;
  }
  redes_.swap(redes);
  return true;
}

bool ClientesPermitidos::leer_entrada(const std::string& entrada, Red* red) {
  const std::string::size_type barra = entrada.find('/');
  uint32_t direccion = 0;
  if (!leer_direccion(entrada.substr(0, barra), &direccion)) return false;
  uint32_t bits = 32;
  if (barra != std::string::npos && !leer_numero(entrada.substr(barra + 1), 2, 32, &bits)) return false;
  // A shift by 32 is undefined: /0 is the whole space.
  red->mascara = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
  red->base = direccion & red->mascara;
  return true;
}

// Exactly four decimal parts of 1 to 3 digits, each at most 255: none of
// the other spellings (hexadecimal, octal, fewer parts) some parsers take.
bool ClientesPermitidos::leer_direccion(const std::string& texto, uint32_t* direccion) {
  uint32_t valor = 0;
  std::string::size_type desde = 0;
  for (int parte = 0; parte < 4; ++parte) {
    const std::string::size_type punto = texto.find('.', desde);
    // The first three parts need a dot after them and the last must have none, so 1.2.3 and
    // 1.2.3.4.5 both fail.
    if ((parte < 3) != (punto != std::string::npos)) return false;
    uint32_t octeto = 0;
    if (!leer_numero(texto.substr(desde, punto == std::string::npos ? std::string::npos : punto - desde), 3,
                     255, &octeto))
      return false;
    valor = valor << 8 | octeto;
    desde = punto + 1;
  }
  *direccion = valor;
  return true;
}

bool ClientesPermitidos::leer_numero(const std::string& texto, size_t max_digitos, uint32_t maximo,
                                     uint32_t* numero) {
  // A leading zero is refused: some parsers read such a part as octal.
  if (texto.empty() || texto.size() > max_digitos || (texto.size() > 1 && texto[0] == '0')) return false;
  uint32_t valor = 0;
  for (char c : texto) {
    if (c < '0' || c > '9') return false;
    // The callers allow at most 3 digits, so the value stays within 999 and cannot overflow.
    valor = valor * 10 + static_cast<uint32_t>(c - '0');
  }
  if (valor > maximo) return false;
  *numero = valor;
  return true;
}

bool ClientesPermitidos::permite(const ACE_INET_Addr& cliente) const {
  if (redes_.empty()) return true;
  const bool ipv4 = cliente.get_type() == AF_INET;
#if defined(ACE_HAS_IPV6)
  const bool mapeada = cliente.get_type() == AF_INET6 && cliente.is_ipv4_mapped_ipv6();
#else
  const bool mapeada = false;
#endif
  if (!ipv4 && !mapeada) return false;
  // Host order, as leer_direccion() builds its values.
  const uint32_t direccion = cliente.get_ip_address();
  for (const Red& red : redes_) {
    if ((direccion & red.mascara) == red.base) return true;
  }
  return false;
}
