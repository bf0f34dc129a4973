// ClientesPermitidos.h -- the client addresses a listener admits
// (CLIENTES_PERMITIDOS): single IPv4 addresses and a.b.c.d/n prefixes, or
// any address when the list is empty.
#ifndef KOR_ACCEPT_CLIENTESPERMITIDOS_H
#define KOR_ACCEPT_CLIENTESPERMITIDOS_H

#include <cstdint>
#include <string>
#include <vector>

class ACE_INET_Addr;

class ClientesPermitidos {
 public:
  // Admits any address until leer() is given a list.
  ClientesPermitidos() = default;

  // Takes the comma-separated list `texto`; blanks around an entry are
  // dropped. An empty text, or "0" (what a missing key reads as), admits any
  // address. A prefix's host bits are ignored (10.1.2.5/24 is 10.1.2.0/24).
  // False for a malformed list (an entry that is neither an address nor a
  // prefix, an empty entry, a prefix above 32): *mala is then the first
  // such entry as written, and the list is left as it was, never widened.
  bool leer(const std::string& texto, std::string* mala);

  // Whether `cliente` (an accepted peer's address) is admitted. With a list,
  // only IPv4 addresses (an IPv4-mapped IPv6 address counts as its IPv4
  // one) can be on it.
  bool permite(const ACE_INET_Addr& cliente) const;

  bool cualquiera() const { return redes_.empty(); }

 private:
  struct Red {
    uint32_t base;  // host order, host bits clear
    uint32_t mascara;
  };
  static bool leer_entrada(const std::string& entrada, Red* red);
  static bool leer_direccion(const std::string& texto, uint32_t* direccion);
  static bool leer_numero(const std::string& texto, size_t max_digitos, uint32_t maximo, uint32_t* numero);

  std::vector<Red> redes_;
};

#endif  // KOR_ACCEPT_CLIENTESPERMITIDOS_H
