// codecs_bench.cpp -- the agent's block path (zlib level 6, then AES-256-CBC
// with the fixed vector) against the system zlib plus OpenSSL on the same
// records, in the same process; prints both rates and their ratio.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "libnub-1.0/Cifrado_Pool.h"
#include "libnub-1.0/Cifrado_i.h"
#include "libnub-1.0/Compresion_Pool.h"
#include "referencias/referencias.h"

namespace {

// Times packing and unpacking of one fixed input through the agent's codec pools and through the
// system libraries. main() first proves that the two sides read each other's blocks, then runs the
// four benchmarks through a reporter that keeps each rate under its benchmark's name, and finally
// looks the rates up by name to print the ratios. The names in kPares must therefore match the
// registered functions exactly.
constexpr size_t kBytesEntrada = 48 * 1024;
const std::string kClave = "4F1C2B9A7E3D5C6B8A9F0E1D2C3B4A59";  // 32 bytes: AES-256, as generated keys

// Built on the first call, which the compatibility check makes before any benchmark runs, so
// generating the records is never timed.
const std::string& entrada() {
  static const std::string datos = prueba::registros_ebcdic(kBytesEntrada).substr(0, kBytesEntrada);
  return datos;
}

// --- The agent's path: the codec pools, as a local reader owns them.

struct Nuestro {
  // The key goes to the codec that '3' selects; cifrar() and descifrar() must pass the same
  // selector to use it.
  Nuestro() { cifrado.obtener('3')->set_clave(kClave.data(), static_cast<int>(kClave.size()), 0); }

  std::string empaquetar(const std::string& datos) {
    int largo = static_cast<int>(datos.size());
    // `largo` carries the size from step to step: the plain size goes in, the compressed size
    // comes out and feeds the cipher. Compression has to come first, since enciphered bytes hardly
    // compress.
    std::unique_ptr<char[]> z(compresion.comprimir(datos.data(), &largo, '1'));
    std::unique_ptr<char[]> c(cifrado.cifrar(z.get(), &largo, '3'));
    // A null result becomes an empty string, which the compatibility check sees as a mismatch with
    // the records.
    return c ? std::string(c.get(), static_cast<size_t>(largo)) : std::string();
  }
  std::string desempaquetar(const std::string& bloque) {
    int largo = static_cast<int>(bloque.size());
    // The steps of empaquetar() in reverse order, with `largo` again updated by each.
    std::unique_ptr<char[]> d(cifrado.descifrar(bloque.data(), &largo, '3'));
    std::unique_ptr<char[]> claro(compresion.descomprimir(d.get(), &largo, '1'));
    return claro ? std::string(claro.get(), static_cast<size_t>(largo)) : std::string();
  }

  NUB::Compresion_Pool compresion;
  NUB::Cifrado_Pool cifrado;
};

// --- The reference: system zlib (deflate level 6, 32 KiB window) and OpenSSL
// EVP AES-256-CBC with PKCS #7 padding, fresh objects per call as ours.

std::string aes_ssl(bool cifrar, const std::string& datos) {
  std::string salida;
  // A failure also ends as an empty string, so the check in main() catches it.
  return prueba::aes_sistema(cifrar, kClave, datos, &salida) ? salida : std::string();
}

std::string inflar(const std::string& datos) {
  std::string salida;
  return prueba::inflar_sistema(datos, prueba::kVentanaZlib, &salida) ? salida : std::string();
}

std::string empaquetar_referencia(const std::string& datos) {
  return aes_ssl(true, prueba::deflar_sistema(datos));
}
std::string desempaquetar_referencia(const std::string& bloque) { return inflar(aes_ssl(false, bloque)); }

// --- Benchmarks. Rates count the uncompressed record bytes both ways.

void BM_Empaquetar_Nuestro(benchmark::State& state) {
  // Made outside the loop, so creating the pools and setting the key are not part of the rate.
  Nuestro nuestro;
  for (auto _ : state) benchmark::DoNotOptimize(nuestro.empaquetar(entrada()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * entrada().size()));
}

void BM_Empaquetar_Referencia(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(empaquetar_referencia(entrada()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * entrada().size()));
}

void BM_Desempaquetar_Nuestro(benchmark::State& state) {
  Nuestro nuestro;
  // The block is packed once before the loop; only unpacking is timed.
  const std::string bloque = nuestro.empaquetar(entrada());
  for (auto _ : state) benchmark::DoNotOptimize(nuestro.desempaquetar(bloque));
  // Counts the records' size, not the block's, so that pack and unpack rates compare directly:
  // 1000 iterations over the full 48 KiB count 49,152,000 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * entrada().size()));
}

void BM_Desempaquetar_Referencia(benchmark::State& state) {
  const std::string bloque = empaquetar_referencia(entrada());
  for (auto _ : state) benchmark::DoNotOptimize(desempaquetar_referencia(bloque));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * entrada().size()));
}

// Each function's name becomes the key that main() looks up; renaming one without its kPares entry
// silently drops that line of the summary.
BENCHMARK(BM_Empaquetar_Nuestro);
BENCHMARK(BM_Empaquetar_Referencia);
BENCHMARK(BM_Desempaquetar_Nuestro);
BENCHMARK(BM_Desempaquetar_Referencia);

// Keeps each run's rate besides printing it as usual.
class Recolector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto it = run.counters.find("bytes_per_second");
      // Aggregates such as the mean or deviation of repeated runs are skipped; with repetitions,
      // the last run's rate stays.
      if (it != run.counters.end() && run.run_type == Run::RT_Iteration)
        tasas_[run.benchmark_name()] = it->second;
    }
    // The base class does the printing, so without this call the usual table would vanish.
    ConsoleReporter::ReportRuns(runs);
  }
  double mb_s(const std::string& nombre) const {
    const auto it = tasas_.find(nombre);
    // Megabytes here are 10^6 bytes: 250,000,000 bytes per second reads as 250.0. A benchmark that
    // did not run gives 0.
    return it == tasas_.end() ? 0.0 : it->second / 1e6;
  }

 private:
  std::map<std::string, double> tasas_;
};

// Each side must read what the other writes, or the comparison is moot.
bool caminos_compatibles() {
  Nuestro nuestro;
  const std::string& datos = entrada();
  return desempaquetar_referencia(nuestro.empaquetar(datos)) == datos &&
         nuestro.desempaquetar(empaquetar_referencia(datos)) == datos;
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before the library starts, so that no rates are printed for paths that do different
  // work.
  if (!caminos_compatibles()) {
    std::fprintf(stderr, "bench_codecs: our blocks and the reference's do not read each other\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  // Initialize() has removed the flags it knows from argv; whatever option is left is refused.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Recolector recolector;
  benchmark::RunSpecifiedBenchmarks(&recolector);
  benchmark::Shutdown();

  // A fresh instance for the sizes below, outside any timing.
  Nuestro nuestro;
  std::printf("\n%zu bytes of EBCDIC records; zlib level 6 (32 KiB window) + AES-256-CBC\n",
              entrada().size());
  std::printf("compressed: ours %zu bytes, reference %zu bytes\n", nuestro.empaquetar(entrada()).size(),
              empaquetar_referencia(entrada()).size());
  const struct {
    const char* que;
    const char* nuestro;
    const char* referencia;
  } kPares[] = {
      {"pack   (compress + encipher)", "BM_Empaquetar_Nuestro", "BM_Empaquetar_Referencia"},
      {"unpack (decipher + decompress)", "BM_Desempaquetar_Nuestro", "BM_Desempaquetar_Referencia"}};
  for (const auto& p : kPares) {
    const double a = recolector.mb_s(p.nuestro);
    const double b = recolector.mb_s(p.referencia);
    // Both sides of a pair must have run; this also keeps the division away from zero.
    if (a <= 0 || b <= 0) continue;  // filtered out
    // A ratio above 1 means the agent's path is faster: 120 MB/s against 100 MB/s prints 1.20.
    std::printf("%s: ours %.1f MB/s, zlib+OpenSSL %.1f MB/s, ratio ours/reference %.2f\n", p.que, a, b,
                a / b);
  }
  return 0;
}
