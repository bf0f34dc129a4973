// Tests that the settings reference documents every key of the settings
// tables, with the default the tables write, and no secret value.
#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/prueba.h"
#include "control/Parametros.h"
#include "control/st_wrk.h"
#include "libnub-1.0/vector_aes.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Keys the agent reads that no settings table holds: each is read where it
// is used.
const char* const kLeidasFuera[] = {
    "ROL_n",         // the connection's dump flag, read by the control task
    "DEPENDENCIAS",  // read by the service installation only
};

// The key as the reference writes it: a per-connection name gets "n".
std::string como_en_documento(const char* nombre) {
  const std::string clave = nombre;
  return !clave.empty() && clave.back() == '_' ? clave + "n" : clave;
}

class AjustesDocumentadosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    texto_ = prueba::leer_archivo(KOR_DOCS_AJUSTES);
    ASSERT_FALSE(texto_.empty()) << KOR_DOCS_AJUSTES;
    // A key entry is a table row whose first cell is the key alone, in
    // backticks; the second cell is its default.
    const std::regex fila(R"(^\|\s*`([A-Z][A-Z0-9_]*n?)`\s*\|([^|]*)\|)");
    for (const std::string& linea : prueba::lineas(texto_)) {
      std::smatch m;
      if (std::regex_search(linea, m, fila)) entradas_[m[1]] = m[2];
    }
  }

  std::string texto_;
  std::map<std::string, std::string> entradas_;  // key -> default cell
};

TEST_F(AjustesDocumentadosTest, EveryTableKeyHasAnEntryWithItsDefault) {
  const std::vector<Parametros::Clave> claves = Parametros::claves();
  ASSERT_FALSE(claves.empty());
  for (const Parametros::Clave& c : claves) {
    const std::string clave = como_en_documento(c.nombre);
    SCOPED_TRACE(clave);
    const auto it = entradas_.find(clave);
    ASSERT_TRUE(it != entradas_.end()) << "no entry for " << clave;
    if (c.defecto != nullptr) {
      EXPECT_THAT(it->second, HasSubstr(std::string("`") + c.defecto + "`"));
    }
  }
}

TEST_F(AjustesDocumentadosTest, KeysReadOutsideTheTablesHaveEntries) {
  for (const char* clave : kLeidasFuera) EXPECT_EQ(1u, entradas_.count(clave)) << clave;
}

// An entry for a key the agent no longer knows would mislead whoever sets it.
TEST_F(AjustesDocumentadosTest, EveryEntryIsAKeyTheAgentKnows) {
  std::set<std::string> conocidas(std::begin(kLeidasFuera), std::end(kLeidasFuera));
  for (const Parametros::Clave& c : Parametros::claves()) conocidas.insert(como_en_documento(c.nombre));
  for (const auto& entrada : entradas_) EXPECT_EQ(1u, conocidas.count(entrada.first)) << entrada.first;
}

std::string minusculas(std::string texto) {
  std::transform(texto.begin(), texto.end(), texto.begin(), [](unsigned char c) { return std::tolower(c); });
  return texto;
}

// The vector is hexadecimal: written in either case it is the same value.
TEST_F(AjustesDocumentadosTest, BuiltInSecretsAreNotWritten) {
  EXPECT_THAT(texto_, Not(HasSubstr(st_wrk::kPrefijoClaveDefecto)));
  EXPECT_THAT(minusculas(texto_), Not(HasSubstr(minusculas(NUB::kVectorAesDefecto))));
}

}  // namespace
