// One whole scan of a synthetic 64-chip, 32-sensor tree (8192 readings).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "host/host_linux.h"
#include "testing/temp_tree.h"

namespace {

void BM_ScanTree(benchmark::State& state) {
  const hostinfo::testing::TempTree t;
  const std::string root = t.Path("sys");
  const std::string cmd = std::string(GEN_TREE_BINARY) + " " + root + " " +
                          std::to_string(state.range(0)) + " " + std::to_string(state.range(1));
  if (std::system(cmd.c_str()) != 0) {
    state.SkipWithError("gen_tree failed");
    return;
  }
  setenv("HOST_SYS", root.c_str(), 1);
  size_t readings = 0;
  for (auto _ : state) {
    const auto result = hostinfo::host::SensorsTemperatures();
    readings = result.value.size();
    benchmark::DoNotOptimize(result.value.data());
  }
  unsetenv("HOST_SYS");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * readings));
}
BENCHMARK(BM_ScanTree)->Args({64, 32})->Unit(benchmark::kMillisecond);

}  // namespace
