// Micro-benchmarks of the pieces the scan runs for every attribute file.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/json.h"
#include "platform/match.h"
#include "platform/parse_float.h"
#include "platform/path.h"
#include "platform/text.h"

namespace hostinfo::platform {
namespace {

void BM_ParseFloat(benchmark::State& state) {
  const std::string_view inputs[] = {"45000", "-273150", "100000", "0", "27800"};
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ParseFloat(inputs[i++ % 5]));
  }
}
BENCHMARK(BM_ParseFloat);

void BM_AppendJsonNumber(benchmark::State& state) {
  const double values[] = {45, 27.8, 0.001, -273.15, 100};
  std::string out;
  size_t i = 0;
  for (auto _ : state) {
    out.clear();
    AppendJsonNumber(&out, values[i++ % 5]);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_AppendJsonNumber);

void BM_AppendJsonString(benchmark::State& state) {
  const std::string key = "coretemp_packageid0_critalarm";
  std::string out;
  for (auto _ : state) {
    out.clear();
    AppendJsonString(&out, key);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * key.size()));
}
BENCHMARK(BM_AppendJsonString);

void BM_PatternMatches(benchmark::State& state) {
  const Pattern p("temp*_*");
  const std::string_view names[] = {"temp1_input", "temp10_crit_alarm", "fan1_input", "name",
                                    "temp3_label"};
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(p.Matches(names[i++ % 5]));
  }
}
BENCHMARK(BM_PatternMatches);

// Long patterns against a 1 MB `name`: 0 is 100,000 '?' (refused by
// length), 1 the same after a star, 2 a 1 KiB run of '?' and a literal
// between stars, 3 1 KiB of literals between stars that never match, 4 300
// classes between stars, all on ASCII; 5 the run of 2 and 6 255 negated
// classes and a literal between stars, on two-byte characters.
void BM_PatternOnLongNames(benchmark::State& state) {
  const std::string ascii(1 << 20, 'a');
  std::string wide;
  for (size_t i = 0; i < (1 << 19); ++i) wide += "\xc3\xa9";
  std::string classes = "*";
  for (int i = 0; i < 300; ++i) classes += "[a]";
  std::string negated = "*";
  for (int i = 0; i < 255; ++i) negated += "[^b]";
  const std::string patterns[] = {
      std::string(100000, '?'),
      "*" + std::string(100000, '?'),
      "*" + std::string(1022, '?') + "b*",
      "*" + std::string(1022, 'a') + "b*",
      classes + "b*",
      "*" + std::string(1022, '?') + "b*",
      negated + "b*",
  };
  const auto which = static_cast<size_t>(state.range(0));
  const Pattern p(patterns[which]);
  const std::string& name = which >= 5 ? wide : ascii;
  for (auto _ : state) {
    benchmark::DoNotOptimize(p.Matches(name));
  }
}
BENCHMARK(BM_PatternOnLongNames)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

void BM_JoinPath(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(JoinPath({"/sys/class/hwmon/hwmon3", "temp1_label"}));
  }
}
BENCHMARK(BM_JoinPath);

void BM_LowerTrimLabel(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    AppendLower(&out, "Package id 0\n");
    benchmark::DoNotOptimize(TrimSpace(out));
  }
}
BENCHMARK(BM_LowerTrimLabel);

}  // namespace
}  // namespace hostinfo::platform
