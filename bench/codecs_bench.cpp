// codecs_bench.cpp -- the agent's block path (zlib level 6, then AES-256-CBC
// with the fixed vector) against the system zlib plus OpenSSL on the same
// records, in the same process; prints both rates and their ratio.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include "libnub-1.0/Cifrado_Pool.h"
#include "libnub-1.0/Cifrado_i.h"
#include "libnub-1.0/Compresion_Pool.h"
#include "libnub-1.0/vector_aes.h"
#include "support/utilidades.h"

namespace {

constexpr size_t kBytesEntrada = 48 * 1024;
const std::string kClave = "4F1C2B9A7E3D5C6B8A9F0E1D2C3B4A59";  // 32 bytes: AES-256, as generated keys

// EBCDIC text records of 100 to 400 bytes sharing a few field layouts, as
// the local clients send them.
std::string registros_ebcdic() {
  static const char* const kCampos[] = {"ORDEN", "COMPRA", "VENTA",   "CANCELA",
                                        "BONO",  "ACCION", "CLIENTE", "PLAZO"};
  std::mt19937 azar(7);
  std::string datos;
  while (datos.size() < kBytesEntrada) {
    const size_t largo = 100 + azar() % 301;
    char cabecera[64];
    std::snprintf(cabecera, sizeof cabecera, "%04zu1KOR%06u%s", largo,
                  static_cast<unsigned>(azar() % 1000000), kCampos[azar() % 8]);
    std::string registro = cabecera;
    while (registro.size() < largo) {
      char campo[48];
      std::snprintf(campo, sizeof campo, "|%s=%08u;%-10s", kCampos[azar() % 8],
                    static_cast<unsigned>(azar() % 100000), kCampos[azar() % 8]);
      registro += campo;
    }
    registro.resize(largo);
    datos += registro;
  }
  datos.resize(kBytesEntrada);
  ascii_a_ebcdic(datos.data(), static_cast<int>(datos.size()), datos.data());
  return datos;
}

const std::string& entrada() {
  static const std::string datos = registros_ebcdic();
  return datos;
}

// --- The agent's path: the codec pools, as a local reader owns them.

struct Nuestro {
  Nuestro() { cifrado.obtener('3')->set_clave(kClave.data(), static_cast<int>(kClave.size()), 0); }

  std::string empaquetar(const std::string& datos) {
    int largo = static_cast<int>(datos.size());
    std::unique_ptr<char[]> z(compresion.comprimir(datos.data(), &largo, '1'));
    std::unique_ptr<char[]> c(cifrado.cifrar(z.get(), &largo, '3'));
    return c ? std::string(c.get(), static_cast<size_t>(largo)) : std::string();
  }
  std::string desempaquetar(const std::string& bloque) {
    int largo = static_cast<int>(bloque.size());
    std::unique_ptr<char[]> d(cifrado.descifrar(bloque.data(), &largo, '3'));
    std::unique_ptr<char[]> claro(compresion.descomprimir(d.get(), &largo, '1'));
    return claro ? std::string(claro.get(), static_cast<size_t>(largo)) : std::string();
  }

  NUB::Compresion_Pool compresion;
  NUB::Cifrado_Pool cifrado;
};

// --- The reference: system zlib (deflate level 6, 32 KiB window) and OpenSSL
// EVP AES-256-CBC with PKCS #7 padding, fresh objects per call as ours.

std::string deflar(const std::string& datos) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
  std::string salida(deflateBound(&z, datos.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(datos.data()));
  z.avail_in = static_cast<uInt>(datos.size());
  z.next_out = reinterpret_cast<Bytef*>(salida.data());
  z.avail_out = static_cast<uInt>(salida.size());
  deflate(&z, Z_FINISH);
  salida.resize(z.total_out);
  deflateEnd(&z);
  return salida;
}

std::string inflar(const std::string& datos) {
  z_stream z{};
  inflateInit2(&z, 15);
  std::string salida;
  char trozo[65536];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(datos.data()));
  z.avail_in = static_cast<uInt>(datos.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(trozo);
    z.avail_out = sizeof trozo;
    rc = inflate(&z, Z_NO_FLUSH);
    salida.append(trozo, sizeof trozo - z.avail_out);
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END ? salida : std::string();
}

std::string aes_ssl(bool cifrar, const std::string& datos) {
  unsigned char vector[16];
  NUB::vector_aes(vector);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(kClave.data()),
                    vector, cifrar ? 1 : 0);
  std::string salida(datos.size() + 16, '\0');
  int n = 0;
  int final = 0;
  auto* out = reinterpret_cast<unsigned char*>(salida.data());
  EVP_CipherUpdate(ctx, out, &n, reinterpret_cast<const unsigned char*>(datos.data()),
                   static_cast<int>(datos.size()));
  const bool ok = EVP_CipherFinal_ex(ctx, out + n, &final) == 1;
  EVP_CIPHER_CTX_free(ctx);
  salida.resize(ok ? static_cast<size_t>(n + final) : 0);
  return salida;
}

std::string empaquetar_referencia(const std::string& datos) { return aes_ssl(true, deflar(datos)); }
std::string desempaquetar_referencia(const std::string& bloque) { return inflar(aes_ssl(false, bloque)); }

// --- Benchmarks. Rates count the uncompressed record bytes both ways.

void BM_Empaquetar_Nuestro(benchmark::State& state) {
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
  const std::string bloque = nuestro.empaquetar(entrada());
  for (auto _ : state) benchmark::DoNotOptimize(nuestro.desempaquetar(bloque));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * entrada().size()));
}

void BM_Desempaquetar_Referencia(benchmark::State& state) {
  const std::string bloque = empaquetar_referencia(entrada());
  for (auto _ : state) benchmark::DoNotOptimize(desempaquetar_referencia(bloque));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * entrada().size()));
}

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
      if (it != run.counters.end() && run.run_type == Run::RT_Iteration)
        tasas_[run.benchmark_name()] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double mb_s(const std::string& nombre) const {
    const auto it = tasas_.find(nombre);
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
  if (!caminos_compatibles()) {
    std::fprintf(stderr, "bench_codecs: our blocks and the reference's do not read each other\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Recolector recolector;
  benchmark::RunSpecifiedBenchmarks(&recolector);
  benchmark::Shutdown();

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
    if (a <= 0 || b <= 0) continue;  // filtered out
    std::printf("%s: ours %.1f MB/s, zlib+OpenSSL %.1f MB/s, ratio ours/reference %.2f\n", p.que, a, b,
                a / b);
  }
  return 0;
}
