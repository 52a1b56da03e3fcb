// Whole scans of a synthetic 64-chip, 32-sensor tree (8192 readings): the
// command's call, the scan that goes on past failures, and the agents'
// call with default options, with a deadline, and with only `_input`.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "host/host_linux.h"
#include "host/sensors.h"
#include "testing/temp_tree.h"

namespace {

// A tree made once for all the benchmarks.
const std::string& Tree() {
  static const hostinfo::testing::TempTree* const t = new hostinfo::testing::TempTree;
  static const std::string root = [] {
    const std::string r = t->Path("sys");
    const std::string cmd = std::string(GEN_TREE_BINARY) + " " + r + " 64 32";
    if (std::system(cmd.c_str()) != 0) return std::string();
    return r;
  }();
  return root;
}

template <typename Scan>
void Run(benchmark::State& state, Scan scan) {
  const std::string& root = Tree();
  if (root.empty()) {
    state.SkipWithError("gen_tree failed");
    return;
  }
  size_t readings = 0;
  for (auto _ : state) readings = scan(root);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * readings));
}

void BM_ScanTree(benchmark::State& state) {
  Run(state, [](const std::string& root) {
    setenv("HOST_SYS", root.c_str(), 1);
    const auto result = hostinfo::host::SensorsTemperatures();
    unsetenv("HOST_SYS");
    benchmark::DoNotOptimize(result.value.data());
    return result.value.size();
  });
}
BENCHMARK(BM_ScanTree)->Unit(benchmark::kMillisecond);

void BM_ScanTemperatures(benchmark::State& state) {
  Run(state, [](const std::string& root) {
    const auto scan = hostinfo::host::ScanTemperatures(root);
    benchmark::DoNotOptimize(scan.Temperatures.data());
    return scan.Temperatures.size();
  });
}
BENCHMARK(BM_ScanTemperatures)->Unit(benchmark::kMillisecond);

// Options: 0 default, 1 a deadline far ahead, 2 only "input".
void BM_ReadSensors(benchmark::State& state) {
  const int64_t kind = state.range(0);
  Run(state, [kind](const std::string& root) {
    hostinfo::host::SensorOptions options;
    options.Root = root;
    if (kind == 1) options.Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    if (kind == 2) options.Attributes = {"input"};
    const auto report = hostinfo::host::ReadSensors(options);
    benchmark::DoNotOptimize(report.Readings.data());
    return report.Readings.size();
  });
}
BENCHMARK(BM_ReadSensors)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
