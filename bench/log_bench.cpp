// log_bench.cpp -- what one passing log line costs the thread that writes
// it, in each log mode, beside a plain snprintf of the same line in the same
// process; prints the times and their ratios.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <ace/OS_NS_stdlib.h>
#include <benchmark/benchmark.h>

#include "libnub-1.0/nubLog.h"

namespace {

const char kFormato[] = "%s::svc()=>REGISTRO ENVIADO AL HOST (%d bytes) numero %d\n";
const char kTarea[] = "LocalReader5001";
const int kLargo = 200;

// A root of its own for the log files, named by KORBENCHROOT, removed at the
// end of the run.
class RaizTemporal {
 public:
  RaizTemporal() {
    std::error_code error;
    ruta_ =
        std::filesystem::temp_directory_path(error) / ("kor_log_bench." + std::to_string(ACE_OS::getpid()));
    std::filesystem::create_directories(ruta_, error);
    ACE_OS::setenv("KORBENCHROOT", ruta_.string().c_str(), 1);
  }
  ~RaizTemporal() {
    std::error_code error;
    std::filesystem::remove_all(ruta_, error);
  }
  RaizTemporal(const RaizTemporal&) = delete;
  RaizTemporal& operator=(const RaizTemporal&) = delete;

 private:
  std::filesystem::path ruta_;
};

void BM_Base_Snprintf(benchmark::State& state) {
  char linea[6000];
  int n = 0;
  for (auto _ : state) {
    std::snprintf(linea, sizeof linea, kFormato, kTarea, kLargo, ++n);
    benchmark::DoNotOptimize(linea);
  }
  state.SetItemsProcessed(state.iterations());
}

// One line at level 10 under threshold 10, the bundled level; the argument
// is the LOGBUF mode. With two threads both write into the same log, as a
// session's reader and writer do.
NUB::nubLog* g_log = nullptr;

void BM_Log_Linea(benchmark::State& state) {
  if (state.thread_index() == 0) {
    g_log = NUB::crear_log("BENCH", "log", "KORBENCHROOT", 2, static_cast<int>(state.range(0)));
    if (g_log != nullptr) g_log->set_nivel(10);
  }
  int n = 0;
  for (auto _ : state) {
    if (g_log != nullptr) g_log->log(10, kFormato, kTarea, kLargo, ++n);
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    if (g_log == nullptr) state.SkipWithError("no log");
    delete g_log;
    g_log = nullptr;
  }
}

BENCHMARK(BM_Base_Snprintf)->UseRealTime();
BENCHMARK(BM_Log_Linea)->DenseRange(2, 6)->Threads(1)->UseRealTime();
BENCHMARK(BM_Log_Linea)->Arg(2)->Arg(5)->Arg(6)->Threads(2)->UseRealTime();

// Keeps each run's time per line besides printing it as usual.
class Recolector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      ns_[run.benchmark_name()] = run.GetAdjustedRealTime() * escala(run.time_unit);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double ns(const std::string& nombre) const {
    const auto it = ns_.find(nombre);
    return it == ns_.end() ? 0.0 : it->second;
  }

 private:
  static double escala(benchmark::TimeUnit unidad) {
    switch (unidad) {
      case benchmark::kSecond:
        return 1e9;
      case benchmark::kMillisecond:
        return 1e6;
      case benchmark::kMicrosecond:
        return 1e3;
      default:
        return 1.0;
    }
  }
  std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char** argv) {
  RaizTemporal raiz;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Recolector recolector;
  benchmark::RunSpecifiedBenchmarks(&recolector);
  benchmark::Shutdown();

  const double base = recolector.ns("BM_Base_Snprintf/real_time");
  std::printf(
      "\none passing line (level 10 of 10) on the caller's thread, against snprintf of it (%.0f ns)\n", base);
  for (const char* hilos : {"threads:1", "threads:2"}) {
    for (int modo = 2; modo <= 6; ++modo) {
      const std::string nombre = "BM_Log_Linea/" + std::to_string(modo) + "/real_time/" + hilos;
      const double linea = recolector.ns(nombre);
      if (linea <= 0 || base <= 0) continue;
      std::printf("LOGBUF=%d, %s: %.0f ns a line, ratio %.1f\n", modo, hilos, linea, linea / base);
    }
  }
  return 0;
}
