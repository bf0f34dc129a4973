// Tests of the tools' FIX framing and checksum (tools/comun/fix.h): a
// message is whole only at its last byte, whatever it is followed by, and a
// head that cannot begin a message is refused as soon as it shows.
#include "tools/comun/fix.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using herramientas::CorteFix;
using herramientas::cortar_fix;

// A Logon written out by hand: BodyLength 69, CheckSum 023.
const std::string kLogon =
    "8=FIX.4.2\x01" "9=69\x01" "35=A\x01" "49=CLIENTE\x01" "56=KORHOST\x01" "34=1\x01"
    "52=20240101-09:30:00.000\x01" "98=0\x01" "108=30\x01" "10=023\x01";

CorteFix cortar(const std::string& bytes, size_t* largo) { return cortar_fix(bytes.data(), bytes.size(), largo); }

TEST(Fix, TheHandWrittenLogonIsWhole) {
  ASSERT_EQ(69u, kLogon.find("10=") - kLogon.find("35="));
  EXPECT_TRUE(herramientas::suma_fix_correcta(kLogon));
}

TEST(Fix, AMessageIsWholeOnlyAtItsLastByte) {
  for (size_t n = 0; n < kLogon.size(); ++n) {
    SCOPED_TRACE(n);
    size_t largo = 0;
    EXPECT_EQ(CorteFix::incompleto, cortar(kLogon.substr(0, n), &largo));
  }
  for (const std::string& resto : {std::string(), kLogon, std::string("8=FI")}) {
    size_t largo = 0;
    EXPECT_EQ(CorteFix::completo, cortar(kLogon + resto, &largo));
    EXPECT_EQ(kLogon.size(), largo);
  }
}

TEST(Fix, HeadsThatCannotBeginAMessageAreRefused) {
  const struct {
    const char* nombre;
    std::string bytes;
  } kCasos[] = {
      {"no 8= first", "9=FIX.4.2\x01"},
      {"an empty BeginString", "8=\x01" "9=5\x01"},
      {"a BeginString that never ends", "8=FIX.4.2.FIX.4.2.FIX"},
      {"no 9= second", "8=FIX.4.2\x01" "35=A\x01"},
      {"a BodyLength with a letter", "8=FIX.4.2\x01" "9=5x"},
      {"an empty BodyLength", "8=FIX.4.2\x01" "9=\x01"},
      {"a BodyLength of 7 digits", "8=FIX.4.2\x01" "9=1234567"},
      {"a BodyLength past the largest body", "8=FIX.4.2\x01" "9=65537\x01"},
      {"a trailer not where BodyLength puts it", "8=FIX.4.2\x01" "9=5\x01" "35=0\x01\x01" "10=000\x01"},
      {"a checksum that is not 3 digits", "8=FIX.4.2\x01" "9=5\x01" "35=0\x01" "10=0a0\x01"},
      {"no SOH after the checksum", "8=FIX.4.2\x01" "9=5\x01" "35=0\x01" "10=000|"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    size_t largo = 0;
    EXPECT_EQ(CorteFix::danado, cortar(c.bytes, &largo));
  }
}

TEST(Fix, BuiltMessagesFrameAndSumThemselves) {
  herramientas::CabeceraFix cabecera;
  cabecera.version = "FIX.4.4";
  cabecera.tipo = "D";
  cabecera.remitente = "KOR1";
  cabecera.destino = "KORHOST";
  cabecera.secuencia = 12;
  cabecera.hora = "20240101-09:30:00.000";
  const std::string m = herramientas::armar_fix(cabecera, {{11, "KOR1-1"}, {55, "KOR"}});
  EXPECT_EQ(
      "8=FIX.4.4\x01" "9=72\x01" "35=D\x01" "49=KOR1\x01" "56=KORHOST\x01" "34=12\x01"
      "52=20240101-09:30:00.000\x01" "11=KOR1-1\x01" "55=KOR\x01" "10=",
      m.substr(0, m.size() - 4));
  size_t largo = 0;
  EXPECT_EQ(CorteFix::completo, cortar(m, &largo));
  EXPECT_EQ(m.size(), largo);
  EXPECT_TRUE(herramientas::suma_fix_correcta(m));
  std::string otra = m;
  otra[20] ^= 1;
  EXPECT_FALSE(herramientas::suma_fix_correcta(otra));
}

}  // namespace
