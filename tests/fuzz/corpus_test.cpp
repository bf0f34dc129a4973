// Replays the fuzz targets' seed corpus through their entry function, so
// that the ordinary test runs (and their sanitizers) cover those inputs.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n);

namespace {

TEST(CorpusFuzz, EverySeedRunsCleanly) {
  const std::filesystem::path corpus(KOR_CORPUS_FUZZ);
  ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
  bool alguna = false;
  for (const auto& entrada : std::filesystem::directory_iterator(corpus)) {
    if (!entrada.is_regular_file()) continue;
    SCOPED_TRACE(entrada.path().filename().string());
    std::ifstream archivo(entrada.path(), std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(archivo)),
                                  std::istreambuf_iterator<char>());
    // Exactly sized, as libFuzzer hands them over.
    const std::vector<uint8_t> datos(bytes.begin(), bytes.end());
    EXPECT_EQ(0, LLVMFuzzerTestOneInput(datos.data(), datos.size()));
    alguna = true;
  }
  EXPECT_TRUE(alguna) << "the seed corpus is empty";
}

}  // namespace
