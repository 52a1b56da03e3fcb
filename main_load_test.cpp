// hwtemp under load: many runs at once on one tree while another thread
// keeps replacing (or removing) value files, and the memory a very large
// tree takes. Bounded in runs and in time.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/run_hwtemp.h"
#include "testing/temp_tree.h"

namespace {

using hostinfo::testing::RunHwtemp;
using hostinfo::testing::RunResult;
using hostinfo::testing::TempTree;

constexpr int kChips = 4;
constexpr int kSensors = 8;
constexpr int kRunners = 8;
constexpr int kRunsEach = 25;
constexpr auto kTimeLimit = std::chrono::seconds(40);

std::string ChipDir(int c) { return "class/hwmon/hwmon" + std::to_string(c); }

// The values the writer may put in a file, in millidegrees: 10 to 99 degrees.
std::string Value(int k) { return std::to_string(k * 1000) + "\n"; }

// Builds the tree: every sensor has a label, an input and a max, so that
// every reading's key tells its place.
void MakeTree(const TempTree& t) {
  for (int c = 0; c < kChips; ++c) {
    t.File(ChipDir(c) + "/name", "chip" + std::to_string(c));
    for (int s = 1; s <= kSensors; ++s) {
      t.File(ChipDir(c) + "/temp" + std::to_string(s) + "_label", "Core " + std::to_string(s));
      t.File(ChipDir(c) + "/temp" + std::to_string(s) + "_input", Value(10 + s));
      t.File(ChipDir(c) + "/temp" + std::to_string(s) + "_max", Value(90));
    }
  }
}

// Checks one run's output: exit status 0, two lines, readings of known keys
// in scan order with values that were written. `error_ok` tells whether a
// second line other than "<nil>" may be accepted.
void CheckRun(const RunResult& run, const std::vector<std::string>& keys,
              const std::function<bool(const std::string&)>& error_ok) {
  ASSERT_TRUE(run.exited_zero()) << run.status;
  const size_t nl = run.out.find('\n');
  ASSERT_NE(nl, std::string::npos) << run.out;
  ASSERT_EQ(run.out.back(), '\n');
  const std::string line1 = run.out.substr(0, nl);
  const std::string line2 = run.out.substr(nl + 1, run.out.size() - nl - 2);
  ASSERT_EQ(line2.find('\n'), std::string::npos) << run.out;
  if (line2 != "<nil>") {
    ASSERT_TRUE(error_ok(line2)) << line2;
  }
  ASSERT_GE(line1.size(), 2u);
  ASSERT_EQ(line1.front(), '[');
  ASSERT_EQ(line1.back(), ']');
  size_t next_key = 0;  // readings come in key order; some may be missing
  const std::string body = line1.substr(1, line1.size() - 2);
  for (size_t at = 0; at < body.size();) {
    size_t end = body.find(' ', at);
    if (end == std::string::npos) end = body.size();
    const std::string reading = body.substr(at, end - at);
    at = end + 1;
    const std::string prefix = R"({"sensorKey":")";
    const std::string middle = R"(","sensorTemperature":)";
    ASSERT_EQ(reading.rfind(prefix, 0), 0u) << reading;
    const size_t m = reading.find(middle);
    ASSERT_NE(m, std::string::npos) << reading;
    const std::string key = reading.substr(prefix.size(), m - prefix.size());
    const std::string value =
        reading.substr(m + middle.size(), reading.size() - m - middle.size() - 1);
    while (next_key < keys.size() && keys[next_key] != key) ++next_key;
    ASSERT_LT(next_key, keys.size()) << "unknown or out-of-order key " << key;
    ++next_key;
    const int v = std::stoi(value);
    ASSERT_TRUE(v >= 10 && v <= 99 && value == std::to_string(v)) << reading;
  }
}

// The keys in scan order.
std::vector<std::string> Keys() {
  std::vector<std::string> keys;
  for (int c = 0; c < kChips; ++c) {
    for (int s = 1; s <= kSensors; ++s) {
      const std::string sensor = "chip" + std::to_string(c) + "_core" + std::to_string(s);
      keys.push_back(sensor + "_input");
      keys.push_back(sensor + "_max");
    }
  }
  return keys;
}

// Runs kRunners threads of hwtemp runs while `mutate` is called in a loop
// on another thread; checks every run.
void RunUnderLoad(const TempTree& t, const std::function<void(std::mt19937&)>& mutate,
                  const std::function<bool(const std::string&)>& error_ok) {
  const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
  std::atomic<bool> done{false};
  std::atomic<int> runs{0};
  std::thread writer([&] {
    std::mt19937 rng(12345);
    while (!done.load()) mutate(rng);
  });
  const std::vector<std::string> keys = Keys();
  std::vector<std::vector<RunResult>> results(kRunners);
  std::vector<std::thread> runners;
  for (int r = 0; r < kRunners; ++r) {
    runners.emplace_back([&, r] {
      for (int i = 0; i < kRunsEach && std::chrono::steady_clock::now() < deadline; ++i) {
        results[r].push_back(RunHwtemp(t.root().c_str()));
        ++runs;
      }
    });
  }
  for (auto& th : runners) th.join();
  done = true;
  writer.join();
  EXPECT_GT(runs.load(), kRunners);
  int failed_scans = 0;
  for (const auto& rs : results) {
    for (const RunResult& run : rs) {
      CheckRun(run, keys, error_ok);
      if (::testing::Test::HasFatalFailure()) return;
      failed_scans += run.out.find("\n<nil>\n") == std::string::npos;
    }
  }
  std::printf("%d runs, %d of them ended by an error\n", runs.load(), failed_scans);
}

TEST(LoadTest, ConcurrentRunsWhileValuesAreReplaced) {
  TempTree t;
  MakeTree(t);
  int seq = 0;
  RunUnderLoad(
      t,
      [&](std::mt19937& rng) {
        const int c = static_cast<int>(rng() % kChips);
        const int s = 1 + static_cast<int>(rng() % kSensors);
        const std::string file =
            ChipDir(c) + "/temp" + std::to_string(s) + (rng() % 2 ? "_input" : "_max");
        // A new file renamed over the old one: a reader sees one or the other.
        const std::string tmp = ChipDir(c) + "/.new" + std::to_string(seq++);
        t.File(tmp, Value(10 + static_cast<int>(rng() % 90)));
        rename(t.Path(tmp).c_str(), t.Path(file).c_str());
      },
      [](const std::string&) { return false; });
}

TEST(LoadTest, ConcurrentRunsWhileValueFilesVanish) {
  TempTree t;
  MakeTree(t);
  std::set<std::string> value_paths;
  for (int c = 0; c < kChips; ++c) {
    for (int s = 1; s <= kSensors; ++s) {
      for (const char* a : {"_input", "_max"}) {
        value_paths.insert(t.Path(ChipDir(c) + "/temp" + std::to_string(s) + a));
      }
    }
  }
  RunUnderLoad(
      t,
      [&](std::mt19937& rng) {
        const int c = static_cast<int>(rng() % kChips);
        const std::string file =
            ChipDir(c) + "/temp" + std::to_string(1 + rng() % kSensors) + "_input";
        unlink(t.Path(file).c_str());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        t.File(file, Value(10 + static_cast<int>(rng() % 90)));
      },
      [&](const std::string& line2) {
        // A file listed but gone when it was opened.
        const std::string prefix = "open ";
        const std::string suffix = ": no such file or directory";
        if (line2.rfind(prefix, 0) != 0 || line2.size() < prefix.size() + suffix.size() ||
            line2.compare(line2.size() - suffix.size(), suffix.size(), suffix) != 0) {
          return false;
        }
        return value_paths.count(
                   line2.substr(prefix.size(), line2.size() - prefix.size() - suffix.size())) > 0;
      });
}

// Peak resident size on a 10,000-chip tree: a small constant plus a small
// multiple of the output (the readings are held once as records and once
// as the output line).
TEST(LoadTest, MemoryStaysProportionalToTheOutput) {
#ifdef HWTEMP_SANITIZED
  GTEST_SKIP() << "memory figures of an instrumented build say nothing";
#endif
  TempTree t;
  for (int i = 0; i < 10000; ++i) {
    const std::string chip = "class/hwmon/hwmon" + std::to_string(i);
    t.File(chip + "/name", "coretemp");
    t.File(chip + "/temp1_label", "Core 0");
    for (const char* a : {"_input", "_max", "_crit", "_crit_alarm"}) {
      t.File(chip + "/temp1" + a, "45000");
    }
  }
  const RunResult run = hostinfo::testing::RunHwtempMeasured(t.root().c_str());
  ASSERT_TRUE(run.exited_zero()) << run.status;
  const long out_kb = static_cast<long>(run.out.size() / 1024);
  std::printf("10,000 chips: output %ld KiB, peak resident size %ld KiB\n", out_kb, run.max_rss_kb);
  EXPECT_LE(run.max_rss_kb, 4096 + 4 * out_kb);
}

}  // namespace
