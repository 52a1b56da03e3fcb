#include "export/source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "testing/temp_tree.h"

namespace hwtemp_export {
namespace {

// Passes asked for at once from several threads run one at a time, in
// either way of reading (the thread sanitizer tells a race).
TEST(SensorSourceTest, PassesFromSeveralThreadsRunOneAtATime) {
  hostinfo::testing::TempTree t;
  t.File("class/hwmon/hwmon0/name", "c0");
  t.File("class/hwmon/hwmon0/temp1_input", "40000");
  for (const Reads reads : {Reads::kOnce, Reads::kAgain}) {
    SCOPED_TRACE(static_cast<int>(reads));
    SensorSource source(Options{}, t.root(), reads);
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k) {
      threads.emplace_back([&source, k] {
        for (int i = 0; i < 20; ++i) {
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10 + k);
          const hostinfo::host::SensorSnapshot report = source.Read(deadline, {});
          EXPECT_EQ(report.ReadingCount(), 1U);
        }
      });
    }
    for (std::thread& th : threads) th.join();
  }
}

}  // namespace
}  // namespace hwtemp_export
