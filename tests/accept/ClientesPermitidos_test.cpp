// Tests of the list of client addresses a listener admits: what it reads,
// what it refuses to read (never widening to "any"), and whom it admits.
#include "accept/ClientesPermitidos.h"

#include <string>
#include <vector>

#include <ace/INET_Addr.h>
#include <gtest/gtest.h>

namespace {

// Checks ClientesPermitidos through two tables, one of lists that must be read and one of lists
// that must be refused. Each row builds its own object, passes the text to leer and then asks
// permite about addresses made by direccion. The accepted rows hold their sample addresses as
// comma-separated text, which separar cuts up. The refused rows first load a good list, so they
// also show that a failed read leaves the earlier one in force.
ACE_INET_Addr direccion(const char* ip) { return ACE_INET_Addr(static_cast<u_short>(5000), ip); }

// Cuts at each comma: "a,b" gives "a" with desde moving to 2, then "b" with desde set to the size,
// which ends the loop. Empty text gives no pieces, so a row with "" in a column checks no address
// there.
std::vector<std::string> separar(const std::string& texto) {
  std::vector<std::string> partes;
  size_t desde = 0;
  while (desde < texto.size()) {
    const size_t coma = texto.find(',', desde);
    partes.push_back(texto.substr(desde, coma == std::string::npos ? std::string::npos : coma - desde));
    desde = coma == std::string::npos ? texto.size() : coma + 1;
  }
  return partes;
}

TEST(ClientesPermitidos, ListsThatAreReadAndWhomTheyAdmit) {
  const struct {
    // The empty, blank and "0" lists must admit every address in their rows.
    const char* lista;
    const char* admitidas;  // comma-separated, may be empty
    const char* rechazadas;
  } kCasos[] = {
      {"", "10.0.0.1,127.0.0.1,192.168.1.1", ""},
      {"0", "10.0.0.1,127.0.0.1", ""},
      {"  ", "10.0.0.1", ""},
      {"127.0.0.1", "127.0.0.1", "127.0.0.2,10.0.0.1"},
      {" 127.0.0.1 , 10.1.2.0/24 ", "127.0.0.1,10.1.2.0,10.1.2.77,10.1.2.255",
       "10.1.3.1,10.1.1.255,127.0.0.2"},
      {"10.1.2.5/24", "10.1.2.1,10.1.2.200", "10.1.3.5"},  // host bits ignored
      {"10.0.0.0/8,192.168.0.0/16", "10.255.255.255,192.168.44.1", "11.0.0.0,192.169.0.1"},
      {"0.0.0.0/0", "1.2.3.4,255.255.255.255", ""},
      {"10.0.0.1/32", "10.0.0.1", "10.0.0.0,10.0.0.2"},
      {"127.0.0.0/31", "127.0.0.0,127.0.0.1", "127.0.0.2"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(std::string("list [") + c.lista + "]");
    ClientesPermitidos lista;
    // A marker value, so that a successful read that writes to the bad-entry output is noticed.
    std::string mala = "untouched";
    ASSERT_TRUE(lista.leer(c.lista, &mala));
    EXPECT_EQ("untouched", mala);
    for (const std::string& ip : separar(c.admitidas))
      EXPECT_TRUE(lista.permite(direccion(ip.c_str()))) << ip;
    for (const std::string& ip : separar(c.rechazadas))
      EXPECT_FALSE(lista.permite(direccion(ip.c_str()))) << ip;
  }
}

TEST(ClientesPermitidos, MalformedListsAreRefusedByTheirFirstBadEntryAndNeverWiden) {
  const struct {
    const char* lista;
    const char* mala;
  } kCasos[] = {
      {"10.0.0.256", "10.0.0.256"},
      {"10.0.0", "10.0.0"},
      {"10.0.0.1.2", "10.0.0.1.2"},
      {"10.0.0.1,", ""},  // an empty entry
      {",10.0.0.1", ""},
      {"10.0.0.1,,10.0.0.2", ""},
      {"10.0.0.1, host.example", "host.example"},
      {"10.0.0.0/33", "10.0.0.0/33"},
      {"10.0.0.0/", "10.0.0.0/"},
      {"10.0.0.0/-1", "10.0.0.0/-1"},
      {"10.0.0.0/8/8", "10.0.0.0/8/8"},
      {"0x0a.0.0.1", "0x0a.0.0.1"},
      {"010.0.0.1", "010.0.0.1"},  // no octal or padded spellings
      {"10.0.0.0/08", "10.0.0.0/08"},
      {"1000.0.0.1", "1000.0.0.1"},
      {"10.0.0.1 10.0.0.2", "10.0.0.1 10.0.0.2"},
      {"10..0.1", "10..0.1"},
      {"*", "*"},
      {"::1", "::1"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(std::string("list [") + c.lista + "]");
    ClientesPermitidos lista;
    std::string mala;
    ASSERT_TRUE(lista.leer("127.0.0.1", &mala));
    EXPECT_FALSE(lista.leer(c.lista, &mala));
    EXPECT_EQ(c.mala, mala);
    // The list read before stays whole: nothing else gets in.
    EXPECT_FALSE(lista.cualquiera());
    EXPECT_TRUE(lista.permite(direccion("127.0.0.1")));
    EXPECT_FALSE(lista.permite(direccion("10.0.0.1")));
  }
  // The same refusal on an object that has never read a list.
  ClientesPermitidos nueva;
  std::string mala;
  EXPECT_FALSE(nueva.leer("10.0.0.300", &mala));
  EXPECT_EQ("10.0.0.300", mala);
}

}  // namespace
