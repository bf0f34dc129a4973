// Tests of the unit formats: sizes from heads, blocks, the heartbeat, the
// first message, FIX sizes and the cutting walk.
#include "records/unidades.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "referencias/referencias.h"
#include "support/utilidades.h"

namespace {

using prueba::ebcdic;

// A record of `largo` bytes in all (length field L = largo - 1), content 'x'.
std::string registro(int largo) {
  // Twelve bytes hold any 32-bit int with its sign and terminator, so snprintf cannot cut the
  // digits short.
  char cifras[12];
  // A record's field leaves out one byte: registro(30) writes "0029", which largo_registro turns
  // back into 30.
  std::snprintf(cifras, sizeof cifras, "%4.4d", largo - 1);
  // The four digits count towards `largo`, so the content is largo - 4 bytes. A `largo` below 4
  // would go negative and become a huge size_t.
  return ebcdic(cifras) + ebcdic(std::string(static_cast<size_t>(largo - 4), 'x'));
}

// A block of `largo` bytes in all, kind `tipo`, payload 0xAB.
std::string bloque(int largo, char tipo) {
  // `largo` must be at least kCabeceraBloque, for the payload is what remains after the head.
  // bloque(25, tipo) carries 20 bytes.
  std::string carga(static_cast<size_t>(largo - kCabeceraBloque), '\xAB');
  std::string salida(static_cast<size_t>(largo), '\0');
  // The expectation is non-fatal because ASSERT_* cannot be used in a function that returns a
  // value. If framing fails, the test is marked failed but goes on with whatever is in `salida`.
  EXPECT_EQ(largo, armar_bloque(&salida[0], largo, tipo, carga.data(), static_cast<int>(carga.size())));
  return salida;
}

// The fifth byte decides how the field is read. Kinds 1 to 3 make "0012" a block of 12 bytes,
// while another value there is record content and gives 12 + 1 = 13. largo_unidad adds one check
// to that rule: a block shorter than its own 5-byte head is damaged, so the two expected columns
// differ only in the rows with L 4 and L 0.
TEST(Unidades, SizeFromHead) {
  const struct {
    const char* nombre;
    std::string cabecera;  // at least 5 bytes
    int registro;          // largo_registro
    int unidad;            // largo_unidad
  } kCasos[] = {
      {"EBCDIC record", ebcdic("0012") + ebcdic("A"), 13, 13},
      {"kind 1 is a block of L", ebcdic("0012") + std::string(1, '\x01'), 12, 12},
      {"kind 2 is a block of L", ebcdic("0012") + std::string(1, '\x02'), 12, 12},
      {"kind 3 is a block of L", ebcdic("0012") + std::string(1, '\x03'), 12, 12},
      {"kind 0 is record content", ebcdic("0012") + std::string(1, '\x00'), 13, 13},
      {"kind 4 is record content", ebcdic("0012") + std::string(1, '\x04'), 13, 13},
      {"kind 0xFF is record content", ebcdic("0012") + std::string(1, '\xFF'), 13, 13},
      {"largest field", ebcdic("9999") + ebcdic("A"), 10000, 10000},
      {"first message", ebcdic("00090AG01."), 10, 10},
      {"heartbeat by the record rule", std::string("\xF0\xF0\xF0\xF1\x09", 5), 2, 2},
      {"damaged block head, L 4", ebcdic("0004") + std::string(1, '\x02'), 4, kUnidadDanada},
      {"damaged block head, L 0", ebcdic("0000") + std::string(1, '\x01'), 0, kUnidadDanada},
      {"smallest block, L 5", ebcdic("0005") + std::string(1, '\x03'), 5, 5},
      // Anything but 4 EBCDIC digits is no length, for a record or a block.
      {"ASCII digits", "0012A", kUnidadDanada, kUnidadDanada},
      {"letters", ebcdic("ABCD") + ebcdic("A"), kUnidadDanada, kUnidadDanada},
      {"a block of letters", ebcdic("ABCD") + std::string(1, '\x01'), kUnidadDanada, kUnidadDanada},
      {"a blank before the digits", ebcdic(" 012") + ebcdic("A"), kUnidadDanada, kUnidadDanada},
      {"a sign", ebcdic("-012") + ebcdic("A"), kUnidadDanada, kUnidadDanada},
      {"a letter among the digits", ebcdic("01A2") + ebcdic("A"), kUnidadDanada, kUnidadDanada},
      // Digits translated to EBCDIC twice: 0xDC 0xDC 0xDD 0xDE once read as 12.
      {"digits translated twice", std::string("\xDC\xDC\xDD\xDE", 4) + ebcdic("A"), kUnidadDanada,
       kUnidadDanada},
      // 0x79 0xDD 0xDE 0xDF once read, translated twice, as "-123".
      {"a sign translated twice", std::string("\x79\xDD\xDE\xDF", 4) + ebcdic("A"), kUnidadDanada,
       kUnidadDanada},
  };
  for (const auto& c : kCasos) {
    // Names the row in a failure message, as the expectations below are shared by the whole table.
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(c.registro, largo_registro(c.cabecera.data()));
    EXPECT_EQ(c.unidad, largo_unidad(c.cabecera.data()));
  }
}

// Recognition looks at the first five bytes only: data behind them does not matter, but a
// heartbeat further along is not found, and four matching bytes are not enough.
TEST(Unidades, HeartbeatIsRecognisedAtTheStartWhateverFollows) {
  const std::string hb(reinterpret_cast<const char*>(latido), kLargoLatido);
  EXPECT_EQ(std::string("\xF0\xF0\xF0\xF1\x09", 5), hb);
  const struct {
    const char* nombre;
    std::string datos;
    bool latido;
  } kCasos[] = {
      {"alone", hb, true},
      {"followed by a record", hb + registro(30), true},
      {"only 4 bytes", hb.substr(0, 4), false},
      {"byte 4 not 0x09", std::string("\xF0\xF0\xF0\xF1\x0A", 5), false},
      {"length 2", std::string("\xF0\xF0\xF0\xF2\x09", 5), false},
      {"length 1 translated twice", std::string("\xDC\xDC\xDC\xDD\x09", 5), false},
      {"after a record", registro(30) + hb, false},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    // The size goes in with the pointer, which is how the 4-byte row can be told from a whole
    // heartbeat.
    EXPECT_EQ(c.latido, es_latido(c.datos.data(), static_cast<int>(c.datos.size())));
  }
}

TEST(Unidades, BlockIsFramedAndReadBack) {
  for (const char tipo : {kBloqueComprimido, kBloqueCifrado}) {
    // Covers an empty payload, whose block is just the head with "0005", up to the payload that
    // makes the block exactly kMaxBloque bytes.
    for (const int carga : {0, 1, 100, kMaxBloque - kCabeceraBloque}) {
      SCOPED_TRACE(carga);
      const std::string b = bloque(carga + kCabeceraBloque, tipo);
      char cifras[12];
      // A block's field counts the whole block, head included, with no byte left out as in a
      // record: a payload of 100 gives "0105".
      std::snprintf(cifras, sizeof cifras, "%4.4d", carga + kCabeceraBloque);
      EXPECT_EQ(ebcdic(cifras), b.substr(0, 4));
      EXPECT_EQ(tipo, b[4]);
      EXPECT_EQ(std::string(static_cast<size_t>(carga), '\xAB'), b.substr(5));
      EXPECT_EQ(carga + kCabeceraBloque, largo_registro(b.data()));
    }
  }
}

// The three refusals have different causes: a total above kMaxBloque, a total above the
// destination's size, and a negative payload size.
TEST(Unidades, BlockBeyondTheLengthFieldOrTheAreaIsRefused) {
  std::vector<char> carga(kMaxBloque, 'p');
  // Ten bytes larger than the biggest block, so the first refusal below can only come from the
  // block limit and not from a short destination.
  std::vector<char> destino(kMaxBloque + 10, 'z');
  EXPECT_EQ(-1, armar_bloque(destino.data(), static_cast<int>(destino.size()), kBloqueComprimido,
                             carga.data(), kMaxBloque - kCabeceraBloque + 1));
  // 16 bytes of payload and 5 of head make 21, one more than the 20 offered.
  EXPECT_EQ(-1, armar_bloque(destino.data(), 20, kBloqueComprimido, carga.data(), 16));
  EXPECT_EQ(-1, armar_bloque(destino.data(), 100, kBloqueComprimido, carga.data(), -1));
  // The 'z' fill shows that a refused call writes nothing, not even part of a head.
  EXPECT_EQ(std::vector<char>(destino.size(), 'z'), destino);
}

// Source and destination are the same memory here. The payload has to move from offset 0 to offset
// 5 before the head is written, with a copy that allows overlap; otherwise the head or the copy
// itself would destroy payload bytes not yet moved.
TEST(Unidades, BlockCanBeFramedOverItsOwnPayload) {
  // Seven bytes of payload plus five spare ones give the 12 bytes the finished block needs.
  std::string area = "payload" + std::string(5, '\0');
  ASSERT_EQ(12, armar_bloque(&area[0], 12, kBloqueCifrado, area.data(), 7));
  EXPECT_EQ(ebcdic("0012") + std::string(1, kBloqueCifrado) + "payload", area);
}

TEST(Unidades, FirstMessageCarriesTheAgentCode) {
  // The field says 30, so the record has 31 bytes: 4 digits, 4 of agent code and 23 of filler. The
  // code is read from right behind the digits and comes back as ASCII.
  const std::string primero = ebcdic("0030") + ebcdic("AG01") + ebcdic(std::string(23, 'r'));
  const std::string codigo = codigo_agente(primero.data());
  EXPECT_EQ("AG01", codigo);
  // Exactly the message's size, with no room for a terminator, so the comparison below passes the
  // length explicitly.
  char mensaje[kLargoPrimermsj];
  armar_primermsj(codigo.data(), mensaje);
  EXPECT_EQ(ebcdic("00090AG01."), std::string(mensaje, kLargoPrimermsj));
  EXPECT_EQ(kLargoPrimermsj, largo_registro(mensaje));
}

// The size is the offset just past the SOH that ends BodyLength, plus the BodyLength value, plus 7
// for the closing checksum field "10=nnn" and its SOH. For "9=123" that is 16 + 123 + 7 = 146.
// With "9=12345" the value stops at 1234 but the offset still counts all five digits: 18 + 1234 +
// 7 = 1259. With no SOH in view, it is taken to come right after the 20 bytes: 21 + 1234 + 7 =
// 1262.
TEST(Unidades, FixSizeFromTheFirst20Bytes) {
  const std::string soh(1, '\x01');
  // Ten bytes, which leaves ten for the rest of each row's head.
  const std::string inicio = "8=FIX.4.4" + soh;
  const struct {
    const char* nombre;
    std::string cabecera;
    int largo;
  } kCasos[] = {
      {"9=123", inicio + "9=123" + soh + "35=A", 146},
      {"9=5", inicio + "9=5" + soh + "35=0" + soh + "4", 26},
      {"9=1234", inicio + "9=1234" + soh + "35=", 1258},
      {"9=9970 is one past the buffer", inicio + "9=9970" + soh + "35=", 9994},
      {"only the first 4 digits count", inicio + "9=12345" + soh + "35", 1259},
      {"no SOH within 20 bytes", inicio + "9=12345678", 1262},
      {"empty BodyLength", inicio + "9=" + soh + "35=D" + soh + "12", 20},
      {"no '=' at all", inicio + "9" + soh + "35=D" + soh + "123", 0},
      {"block of kind 1 takes its field", ebcdic("0030") + std::string(1, '\x01') + std::string(15, 'b'), 30},
      {"kind 2 is read as FIX", ebcdic("0030") + std::string(1, '\x02') + std::string(15, 'b'), 0},
      {"block whose field is no digits", ebcdic("0A30") + std::string(1, '\x01') + std::string(15, 'b'),
       kUnidadDanada},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    // Fatal, because largo_mensaje_fix gets no size: a row typed too short would have it read past
    // the string.
    ASSERT_EQ(static_cast<size_t>(kCabeceraFix), c.cabecera.size());
    EXPECT_EQ(c.largo, largo_mensaje_fix(c.cabecera.data()));
    const CabezaFix cabeza = leer_cabeza_fix(c.cabecera.data());
    // Only a block head without digits counts as damaged; the rows that expect 0 must leave the
    // flag clear.
    EXPECT_EQ(c.largo == kUnidadDanada, cabeza.danada);
  }
}

// Cuts `datos` with recorrer_unidades and returns the sizes visited, checking
// that each unit starts where the previous one ended.
std::pair<Recorrido, std::vector<int>> cortar(const std::string& datos, int minimo) {
  std::vector<int> largos;
  int visto = 0;
  const Recorrido r = recorrer_unidades(datos.data(), static_cast<int>(datos.size()), minimo,
                                        [&](const char* unidad, int largo) {
                                          // Comparing addresses, not contents, proves that units
                                          // are handed over in place, with no gap or overlap
                                          // between them.
                                          EXPECT_EQ(datos.data() + visto, unidad);
                                          visto += largo;
                                          largos.push_back(largo);
                                          return true;
                                        });
  return {r, largos};
}

// Cutting the stream at every byte shows that a unit is visited only once it is complete. With n =
// 60 the first two units end at 55 and the third would end at 65, so the walk must report 30 and
// 25 and stop at index 55.
TEST(Unidades, WalkCutsWholeUnitsOfEveryPrefix) {
  const std::vector<int> largos = {30, 25, 10, 200};
  const std::string datos =
      registro(30) + bloque(25, kBloqueComprimido) + ebcdic("00090AG01.") + registro(200);
  for (size_t n = 0; n <= datos.size(); ++n) {
    SCOPED_TRACE(n);
    // Five bytes is the least that shows both the length digits and the kind byte.
    const auto corte = cortar(datos.substr(0, n), 5);
    std::vector<int> esperados;
    int fin = 0;
    for (int l : largos) {
      if (fin + l > static_cast<int>(n)) break;
      esperados.push_back(l);
      fin += l;
    }
    // Even an empty prefix or one that ends exactly on a unit finishes as `resto`; the index tells
    // how much was consumed.
    EXPECT_EQ(FinRecorrido::resto, corte.first.fin);
    EXPECT_EQ(fin, corte.first.indice);
    EXPECT_EQ(esperados, corte.second);
  }
}

// The second record is complete, but its 15 bytes are below the minimum of 20, so it stays uncut
// and the index remains at 30.
TEST(Unidades, WalkLeavesFewerThanTheMinimumUncut) {
  const std::string datos = registro(30) + registro(15);
  const auto corte = cortar(datos, 20);
  EXPECT_EQ(FinRecorrido::resto, corte.first.fin);
  EXPECT_EQ(30, corte.first.indice);
  EXPECT_EQ(std::vector<int>({30}), corte.second);
}

// One head is a block whose L of 3 is shorter than the head itself, the other has no valid digits.
// Neither gives a size to advance by, so the walk has to end there instead of looping.
TEST(Unidades, WalkStopsAtADamagedHeadWithoutStandingStill) {
  const std::string danados[] = {
      ebcdic("0003") + std::string(1, '\x01'),
      std::string("\x79\xDD\xDE\xDF", 4) + ebcdic("A"),
  };
  for (const auto& danado : danados) {
    // The 40 bytes behind the damaged head ensure that the walk stops because of the head and not
    // for lack of data.
    const std::string datos = registro(30) + danado + std::string(40, '\xF0');
    const auto corte = cortar(datos, 5);
    EXPECT_EQ(FinRecorrido::danada, corte.first.fin);
    EXPECT_EQ(30, corte.first.indice);
    EXPECT_EQ(std::vector<int>({30}), corte.second);
  }
}

TEST(Unidades, WalkStopsWhenTheVisitorAsks) {
  const std::string datos = registro(30) + registro(40) + registro(50);
  int vistos = 0;
  const Recorrido r = recorrer_unidades(datos.data(), static_cast<int>(datos.size()), 5,
                                        [&](const char*, int) { return ++vistos < 2; });
  EXPECT_EQ(FinRecorrido::detenido, r.fin);
  // The unit at which the visitor returned false still counts as consumed: 30 + 40 = 70. The third
  // record is not visited.
  EXPECT_EQ(70, r.indice);
}

// The peer's cutter takes a heartbeat whole wherever it sits between units
// (the record rule would make a 2-byte unit of it), in every prefix of a
// stream, and tells it apart from the units around it.
TEST(Unidades, CutterTakesHeartbeatsWholeBetweenUnitsOfEveryPrefix) {
  const std::string hb(reinterpret_cast<const char*>(latido), kLargoLatido);
  // Size and heartbeat flag of each unit of `datos`, in order; the two lists must be changed
  // together.
  const std::vector<std::pair<int, bool>> unidades = {{5, true},   {30, false}, {5, true}, {5, true},
                                                      {25, false}, {12, false}, {5, true}};
  const std::string datos = hb + registro(30) + hb + hb + bloque(25, kBloqueComprimido) + registro(12) + hb;
  for (size_t n = 0; n <= datos.size(); ++n) {
    SCOPED_TRACE(n);
    std::vector<std::pair<int, bool>> vistas;
    int visto = 0;
    const Recorrido r =
        cortar_unidades(datos.data(), static_cast<int>(n), [&](const char* u, int largo, bool es_hb) {
          EXPECT_EQ(datos.data() + visto, u);
          visto += largo;
          vistas.emplace_back(largo, es_hb);
          return true;
        });
    std::vector<std::pair<int, bool>> esperadas;
    int fin = 0;
    for (const auto& u : unidades) {
      // With n = 39 the last four bytes are the digits of the second heartbeat, which the record
      // rule would already take as a complete 2-byte unit. The cutter must wait for the fifth byte
      // and stop at 35.
      if (fin + u.first > static_cast<int>(n)) break;
      esperadas.push_back(u);
      fin += u.first;
    }
    EXPECT_EQ(FinRecorrido::resto, r.fin);
    EXPECT_EQ(fin, r.indice);
    EXPECT_EQ(esperadas, vistas);
  }
  // The heartbeat behind the damaged head must not be looked for: the cut ends at 30, where the
  // damage starts.
  const std::string danado = registro(30) + ebcdic("0003") + std::string(1, kBloqueComprimido) + hb;
  const Recorrido r = cortar_unidades(danado.data(), static_cast<int>(danado.size()),
                                      [](const char*, int, bool) { return true; });
  EXPECT_EQ(FinRecorrido::danada, r.fin);
  EXPECT_EQ(30, r.indice);
}

}  // namespace
