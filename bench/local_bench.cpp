// local_bench.cpp -- throughput of the local side on loopback: 200-byte
// records from a client socket through LocalReader into the host writer's
// queue, record by record and in block mode (compressed; compressed and
// enciphered), each beside a plain recv loop that only cuts the same
// records, in the same process; prints the rates and their ratios.
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <ace/OS_NS_sys_time.h>
#include <ace/SOCK_Stream.h>
#include <benchmark/benchmark.h>

#include "common/par_tcp.h"
#include "control/st_wrk.h"
#include "local/LocalReader.h"
#include "local/host_doble.h"
#include "records/mensajes.h"
#include "records/unidades.h"
#include "referencias/referencias.h"
#include "support/utilidades.h"

namespace {

constexpr int kLargoRegistro = 200;
constexpr size_t kRegistrosPorLote = 20000;  // 4 MB a batch
const std::string kClave = "4F1C2B9A7E3D5C6B8A9F0E1D2C3B4A59";

// EBCDIC text records of 200 bytes sharing a few field layouts, as the
// local clients send them.
const std::string& lote() {
  static const std::string datos = [] {
    static const char* const kCampos[] = {"ORDEN", "COMPRA", "VENTA",   "CANCELA",
                                          "BONO",  "ACCION", "CLIENTE", "PLAZO"};
    std::mt19937 azar(7);
    std::string todo;
    for (size_t i = 0; i < kRegistrosPorLote; ++i) {
      char cabecera[64];
      std::snprintf(cabecera, sizeof cabecera, "%04dKOR1%06u%s", kLargoRegistro - 1,
                    static_cast<unsigned>(azar() % 1000000), kCampos[azar() % 8]);
      std::string registro = cabecera;
      while (registro.size() < static_cast<size_t>(kLargoRegistro)) {
        char campo[48];
        std::snprintf(campo, sizeof campo, "|%s=%08u;%-10s", kCampos[azar() % 8],
                      static_cast<unsigned>(azar() % 100000), kCampos[azar() % 8]);
        registro += campo;
      }
      registro.resize(kLargoRegistro);
      todo += registro;
    }
    ascii_a_ebcdic(todo.data(), static_cast<int>(todo.size()), todo.data());
    return todo;
  }();
  return datos;
}

// Sends a batch from a thread of its own, as a client would.
std::thread enviar(prueba::ParTcp& par, const std::string& datos) {
  return std::thread([&par, &datos] { par.cliente().send_n(datos.data(), datos.size()); });
}

// The next message of cola_host; the host double gives none after 30 s.
MbPtr tomar(prueba::HostDoble& host) {
  MbPtr mb = host.tomar(30);
  if (!mb) throw std::runtime_error("cola_host stayed empty");
  return mb;
}

// What a block's payload unpacks to (system zlib, after OpenSSL when
// enciphered).
std::string abrir(const std::string& carga, bool cifrada) {
  std::string claro = carga;
  if (cifrada && !prueba::aes_sistema(false, kClave, carga, &claro)) {
    throw std::runtime_error("a block does not decipher");
  }
  std::string registros;
  if (!prueba::inflar_sistema(claro, prueba::kVentanaZlib, &registros)) {
    throw std::runtime_error("a block does not inflate");
  }
  return registros;
}

// How many record bytes a message of cola_host carries: a record's own
// size, or what its block unpacks to (system zlib and OpenSSL).
size_t bytes_de_registros(const MbPtr& mb) {
  const char* p = mb->rd_ptr();
  const size_t largo = mb->length();
  if (largo < static_cast<size_t>(kCabeceraBloque) || !es_tipo_bloque(p[kLargoCampo])) return largo;
  return abrir(std::string(p + kCabeceraBloque, largo - kCabeceraBloque), p[kLargoCampo] == kBloqueCifrado)
      .size();
}

enum class Modo { registros, bloques, bloques_cifrados };

// A LocalReader on the server side of a loopback pair, past its first
// message, so that every batch meets the steady state.
struct Lector {
  explicit Lector(Modo modo) {
    estado.cfg.open();
    estado.cfg.crear_seccion("KORDLV");
    estado.cfg.set("KORDLV", "TMAX", "10");
    estado.cfg.set("KORDLV", "MMAX", "50000");
    estado.cfg.set("KORDLV", "TIME_QUEUE", "30");
    estado.cfg.set("KORDLV", "ROL", modo == Modo::registros ? "NGMC" : "MCAS");
    if (modo == Modo::bloques_cifrados) {
      host.sesion().set_clave(reinterpret_cast<const unsigned char*>(kClave.data()));
      host.sesion().set_encriptar(true);
    }
    if (modo != Modo::registros) host.sesion().set_respuesta();
    handle = par.servidor().get_handle();
    lector.reset(new LocalReader(&host, &host, &handle, 3, nullptr, 0, estado));
    lector->set_numero(1);
    if (lector->iniciar() != 0) throw std::runtime_error("the reader did not start");
    const std::string primero = lote().substr(0, kLargoRegistro);
    par.cliente().send_n(primero.data(), primero.size());
    tomar(host);  // Primermsj
    tomar(host);  // the first record, alone or in its block
  }
  ~Lector() { lector->detener(); }

  // One batch through the reader; returns when cola_host holds all of it.
  void lote_completo() {
    std::thread emisor = enviar(par, lote());
    size_t recibidos = 0;
    while (recibidos < lote().size()) recibidos += bytes_de_registros(tomar(host));
    emisor.join();
    if (recibidos != lote().size()) throw std::runtime_error("the batch came out at another size");
  }

  st_wrk estado;
  prueba::ParTcp par;
  prueba::HostDoble host;
  ACE_HANDLE handle = ACE_INVALID_HANDLE;
  std::unique_ptr<LocalReader> lector;
};

// The baseline: a plain recv loop on the same socket that only cuts the
// records of a batch, with the same read buffer and the same size rule.
void cortar_lote(prueba::ParTcp& par) {
  static std::vector<char> buffer(LocalReader::kBuffer);
  std::thread emisor = enviar(par, lote());
  size_t cortados = 0;
  int arrastre = 0;
  while (cortados < kRegistrosPorLote) {
    const ssize_t n = par.servidor().recv(buffer.data() + arrastre, buffer.size() - arrastre);
    if (n <= 0) throw std::runtime_error("recv");
    const int total = arrastre + static_cast<int>(n);
    const Recorrido r = recorrer_unidades(buffer.data(), total, kCabeceraBloque, [&](const char*, int) {
      ++cortados;
      return true;
    });
    if (r.fin == FinRecorrido::danada) throw std::runtime_error("a damaged head");
    arrastre = total - r.indice;
    std::memmove(buffer.data(), buffer.data() + r.indice, static_cast<size_t>(arrastre));
  }
  emisor.join();
}

void contar(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRegistrosPorLote));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * lote().size()));
}

void BM_Lector_Registros(benchmark::State& state) {
  Lector lector(Modo::registros);
  for (auto _ : state) lector.lote_completo();
  contar(state);
}

void BM_Lector_Bloques(benchmark::State& state) {
  Lector lector(Modo::bloques);
  for (auto _ : state) lector.lote_completo();
  contar(state);
}

void BM_Lector_BloquesCifrados(benchmark::State& state) {
  Lector lector(Modo::bloques_cifrados);
  for (auto _ : state) lector.lote_completo();
  contar(state);
}

void BM_Base_Corte(benchmark::State& state) {
  prueba::ParTcp par;
  for (auto _ : state) cortar_lote(par);
  contar(state);
}

BENCHMARK(BM_Base_Corte)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lector_Registros)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lector_Bloques)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lector_BloquesCifrados)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps each run's rates besides printing them as usual.
class Recolector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      const auto items = run.counters.find("items_per_second");
      const auto bytes = run.counters.find("bytes_per_second");
      if (items != run.counters.end()) registros_[run.benchmark_name()] = items->second;
      if (bytes != run.counters.end()) bytes_[run.benchmark_name()] = bytes->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double registros_s(const std::string& nombre) const { return buscar(registros_, nombre); }
  double mb_s(const std::string& nombre) const { return buscar(bytes_, nombre) / 1e6; }

 private:
  static double buscar(const std::map<std::string, double>& tasas, const std::string& nombre) {
    for (const auto& t : tasas) {
      if (t.first.rfind(nombre, 0) == 0) return t.second;
    }
    return 0.0;
  }
  std::map<std::string, double> registros_;
  std::map<std::string, double> bytes_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Recolector recolector;
  benchmark::RunSpecifiedBenchmarks(&recolector);
  benchmark::Shutdown();

  std::printf("\n%zu records of %d bytes a batch, client -> loopback -> reader -> cola_host (no log)\n",
              kRegistrosPorLote, kLargoRegistro);
  const double base_registros = recolector.registros_s("BM_Base_Corte");
  const double base_mb = recolector.mb_s("BM_Base_Corte");
  const double registros = recolector.registros_s("BM_Lector_Registros");
  if (base_registros > 0 && registros > 0) {
    std::printf("record by record: LocalReader %.0f records/s, recv+cut loop %.0f records/s, ratio %.2f\n",
                registros, base_registros, registros / base_registros);
  }
  const struct {
    const char* que;
    const char* nombre;
  } kBloques[] = {{"blocks, kind 1 (zlib)", "BM_Lector_Bloques"},
                  {"blocks, kind 2 (zlib + AES)", "BM_Lector_BloquesCifrados"}};
  for (const auto& b : kBloques) {
    const double mb = recolector.mb_s(b.nombre);
    if (mb <= 0 || base_mb <= 0) continue;
    std::printf("%s: LocalReader %.1f MB/s, recv+cut loop %.1f MB/s, ratio %.3f\n", b.que, mb, base_mb,
                mb / base_mb);
  }
  return 0;
}
