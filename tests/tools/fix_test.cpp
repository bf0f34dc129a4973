// Tests of the tools' FIX framing and checksum (tools/comun/fix.h): a
// message is whole only at its last byte, whatever it is followed by, and a
// head that cannot begin a message is refused as soon as it shows.
#include "tools/comun/fix.h"

#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

namespace {

using herramientas::cortar_fix;
using herramientas::CorteFix;

// The fields, each followed by SOH.
std::string campos(std::initializer_list<const char*> lista) {
  std::string m;
  for (const char* campo : lista) m += std::string(campo) + '\x01';
  return m;
}

// A Logon written out by hand: BodyLength 69, CheckSum 023.
const std::string kLogon = campos({"8=FIX.4.2", "9=69", "35=A", "49=CLIENTE", "56=KORHOST", "34=1",
                                   "52=20240101-09:30:00.000", "98=0", "108=30", "10=023"});

// The size goes along with the bytes, so a message cut at any point is seen exactly as far as it
// goes.
CorteFix cortar(const std::string& bytes, size_t* largo) {
  return cortar_fix(bytes.data(), bytes.size(), largo);
}

TEST(Fix, TheHandWrittenLogonIsWhole) {
  // BodyLength counts from the byte after the SOH of field 9 up to and including the SOH before
  // "10=". The search does not stop at "108=", whose third character is not "=".
  ASSERT_EQ(69u, kLogon.find("10=") - kLogon.find("35="));
  EXPECT_TRUE(herramientas::suma_fix_correcta(kLogon));
}

TEST(Fix, AMessageIsWholeOnlyAtItsLastByte) {
  // Every proper prefix, the empty one included, must ask for more bytes; none may be taken for
  // damage.
  for (size_t n = 0; n < kLogon.size(); ++n) {
    SCOPED_TRACE(n);
    size_t largo = 0;
    EXPECT_EQ(CorteFix::incompleto, cortar(kLogon.substr(0, n), &largo));
  }
  // Whatever follows, be it nothing, a second message or the start of one, the length given back
  // is that of the first message alone.
  for (const std::string& resto : {std::string(), kLogon, std::string("8=FI")}) {
    size_t largo = 0;
    EXPECT_EQ(CorteFix::completo, cortar(kLogon + resto, &largo));
    EXPECT_EQ(kLogon.size(), largo);
  }
}

TEST(Fix, HeadsThatCannotBeginAMessageAreRefused) {
  // The body "35=0" with its SOH has 5 bytes, so 9=5 is right in the last three cases. In the
  // first of those, an extra SOH moves "10=" one byte away from where the length puts it.
  const struct {
    const char* nombre;
    std::string bytes;
  } kCasos[] = {
      {"no 8= first", "9=FIX.4.2\x01"},
      {"an empty BeginString", campos({"8=", "9=5"})},
      {"a BeginString that never ends", "8=FIX.4.2.FIX.4.2.FIX"},
      {"no 9= second", campos({"8=FIX.4.2", "35=A"})},
      {"a BodyLength with a letter", campos({"8=FIX.4.2"}) + "9=5x"},
      {"an empty BodyLength", campos({"8=FIX.4.2", "9="})},
      {"a BodyLength of 7 digits", campos({"8=FIX.4.2"}) + "9=1234567"},
      {"a BodyLength past the largest body", campos({"8=FIX.4.2", "9=65537"})},
      {"a trailer not where BodyLength puts it", campos({"8=FIX.4.2", "9=5", "35=0", "", "10=000"})},
      {"a checksum that is not 3 digits", campos({"8=FIX.4.2", "9=5", "35=0", "10=0a0"})},
      {"no SOH after the checksum", campos({"8=FIX.4.2", "9=5", "35=0"}) + "10=000|"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    size_t largo = 0;
    // The answer must be refusal, not a request for more, even where the bytes stop early: waiting
    // could never make these heads good.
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
  // The body adds up to 72: 5 + 8 + 11 + 6 + 25 for the header fields, 10 + 7 for the two given.
  // The last 4 bytes, three checksum digits and the SOH, are left out here and checked by
  // suma_fix_correcta below.
  EXPECT_EQ(campos({"8=FIX.4.4", "9=72", "35=D", "49=KOR1", "56=KORHOST", "34=12", "52=20240101-09:30:00.000",
                    "11=KOR1-1", "55=KOR"}) +
                "10=",
            m.substr(0, m.size() - 4));
  size_t largo = 0;
  EXPECT_EQ(CorteFix::completo, cortar(m, &largo));
  EXPECT_EQ(m.size(), largo);
  EXPECT_TRUE(herramientas::suma_fix_correcta(m));
  std::string otra = m;
  // Byte 20 is the 4 of "49=", which becomes a 5. The sum grows by one and no longer agrees with
  // the checksum.
  otra[20] ^= 1;
  EXPECT_FALSE(herramientas::suma_fix_correcta(otra));
}

}  // namespace
