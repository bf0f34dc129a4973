// Tests of the gathering of records into blocks and of its split of runs
// that would not fit the length field, with a stand-in packer.
#include "local/Bloque.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// "Packs" a run into a block as long as the run: the compression ratio 1 of
// records that do not compress.
struct Empaquetador {
  // The packed size is reported through carga on each path, so the caller learns it even when the
  // run is refused as grande.
  Empaque operator()(const char* datos, int largo, MbPtr& bloque, int* carga) {
    ++llamadas;
    *carga = largo + extra;
    // Calls are counted from 1, so the default of 0 never fails.
    if (falla_en == llamadas) return Empaque::error;
    if (*carga > 9994) return Empaque::grande;
    bloque.reset(new ACE_Message_Block(static_cast<size_t>(largo)));
    bloque->copy(datos, static_cast<size_t>(largo));
    return Empaque::listo;
  }
  // Added to the size reported, not to the bytes in the block: positive for records that grow when
  // packed, negative for records that shrink.
  int extra = 0;
  int falla_en = 0;
  int llamadas = 0;
};

std::string registro(int largo, char c) { return std::string(static_cast<size_t>(largo), c); }

struct Salidas {
  std::vector<std::string> bloques;
  std::vector<std::string> registros;
};

// Both receivers accept by returning true, and they copy the bytes, so the checks do not depend on
// storage the block may reuse.
Reparto repartir(Bloque& bloque, Empaquetador& empaquetador, Salidas& salidas) {
  return bloque.repartir(
      empaquetador,
      [&](MbPtr mb) {
        salidas.bloques.emplace_back(mb->rd_ptr(), mb->length());
        return true;
      },
      [&](const char* datos, int largo) {
        salidas.registros.emplace_back(datos, static_cast<size_t>(largo));
        return true;
      });
}

TEST(Bloque, RunsThatPackTooLargeAreSplitBetweenRecordsInOrder) {
  Bloque bloque(50000);
  std::string todo;
  // Six records of 3000 make 18000 bytes, too large for one block, while three of them, 9000, fit.
  for (int i = 0; i < 6; ++i) {
    const std::string r = registro(3000, static_cast<char>('a' + i));
    bloque.agregar(r.data(), 3000);
    todo += r;
  }
  Empaquetador empaquetador;
  Salidas salidas;
  EXPECT_EQ(Reparto::enviado, repartir(bloque, empaquetador, salidas));
  EXPECT_TRUE(bloque.vacio());
  EXPECT_TRUE(salidas.registros.empty());
  std::string juntos;
  for (const std::string& b : salidas.bloques) {
    EXPECT_LE(b.size(), 9994u);
    // Records are all of one size, so a remainder would mean a cut inside one.
    EXPECT_EQ(0u, b.size() % 3000) << "a block split a record";
    juntos += b;
  }
  EXPECT_EQ(todo, juntos);
}

TEST(Bloque, ARecordThatPacksTooLargeAloneGoesAsARecord) {
  Bloque bloque(50000);
  const std::string grande = registro(9990, 'g'), chico = registro(100, 'c');
  bloque.agregar(chico.data(), 100);
  bloque.agregar(grande.data(), 9990);
  bloque.agregar(chico.data(), 100);
  Empaquetador empaquetador;
  empaquetador.extra = 10;  // 9990 packs to 10000
  Salidas salidas;
  EXPECT_EQ(Reparto::enviado, repartir(bloque, empaquetador, salidas));
  // The small records cannot share a block: the large one lay between them, and order must hold.
  EXPECT_EQ((std::vector<std::string>{chico, chico}), salidas.bloques);
  EXPECT_EQ(std::vector<std::string>{grande}, salidas.registros);
}

TEST(Bloque, APackingErrorKeepsTheRecordsNotYetHandedOn) {
  Bloque bloque(50000);
  for (int i = 0; i < 4; ++i) bloque.agregar(registro(4000, static_cast<char>('a' + i)).data(), 4000);
  Empaquetador empaquetador;
  empaquetador.falla_en = 3;  // the whole run, its first half, then the rest
  Salidas salidas;
  // The run of 16000 is refused, its first 8000 bytes go out, and the third call fails, so the
  // last two records must stay in the block.
  EXPECT_EQ(Reparto::error, repartir(bloque, empaquetador, salidas));
  ASSERT_EQ(1u, salidas.bloques.size());
  EXPECT_EQ(registro(4000, 'a') + registro(4000, 'b'), salidas.bloques[0]);
  EXPECT_EQ(registro(4000, 'c') + registro(4000, 'd'),
            std::string(bloque.datos(), static_cast<size_t>(bloque.largo())));
}

TEST(Bloque, TheCapacityFollowsTheCompressionOfTheLastBlock) {
  Bloque bloque(50000);
  const int inicial = bloque.capacidad();
  EXPECT_LT(inicial, 9994);  // nothing known yet: as if nothing compressed
  EXPECT_TRUE(bloque.admite(10000)) << "an empty block takes any record up to MMAX";
  bloque.agregar(registro(5000, 'x').data(), 5000);
  // 5000 bytes are already held, so as many again as the whole capacity cannot fit.
  EXPECT_FALSE(bloque.admite(inicial));
  Empaquetador empaquetador;
  empaquetador.extra = -4000;  // 5000 bytes pack into 1000
  Salidas salidas;
  ASSERT_EQ(Reparto::enviado, repartir(bloque, empaquetador, salidas));
  // The bound is 15990 in integer steps: 39976 * 8 / 10 is 31980, then halved. Packing 5 to 1 must
  // lift the capacity above it, yet not past the constructor's 50000.
  EXPECT_GT(bloque.capacidad(), 4 * 9994 * 8 / 10 / 2);
  EXPECT_LE(bloque.capacidad(), 50000);
  // A limit below the starting capacity wins, and even an empty block refuses a record over it.
  Bloque chico(3000);
  EXPECT_EQ(3000, chico.capacidad());
  EXPECT_FALSE(chico.admite(3001));
}

}  // namespace
