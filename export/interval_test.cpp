#include "export/interval.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace hwtemp_export {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(RunEveryTest, PassesAreDueOnTheClockAndLateOnesAreSkipped) {
  constexpr milliseconds kInterval(50);
  std::vector<steady_clock::time_point> due, ended;
  std::stop_source stop;
  RunEvery(kInterval, stop.get_token(), [&](steady_clock::time_point t) {
    due.push_back(t);
    // The second pass runs past two of the times after it.
    if (due.size() == 2) std::this_thread::sleep_for(milliseconds(120));
    ended.push_back(steady_clock::now());
    return due.size() < 5;
  });
  ASSERT_EQ(due.size(), 5u);
  EXPECT_EQ(due[1] - due[0], kInterval);
  for (size_t i = 1; i < due.size(); ++i) {
    // On the clock of the first pass, never at a time already past when the
    // pass before ended, and at the first time after it (give or take the
    // scheduler: a safety margin, not a measure).
    EXPECT_EQ((due[i] - due[0]) % kInterval, steady_clock::duration::zero()) << i;
    EXPECT_GT(due[i], ended[i - 1]) << i;
    EXPECT_LE(due[i] - kInterval, ended[i - 1] + milliseconds(25)) << i;
  }
  // The ones missed while the second pass ran were skipped.
  EXPECT_GE(due[2] - due[1], 3 * kInterval);
}

TEST(RunEveryTest, AStopEndsTheWaitAtOnce) {
  std::stop_source stop;
  int passes = 0;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(milliseconds(100));
    stop.request_stop();
  });
  const auto start = steady_clock::now();
  RunEvery(std::chrono::hours(1), stop.get_token(), [&](steady_clock::time_point) {
    ++passes;
    return true;
  });
  EXPECT_EQ(passes, 1);
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(30));  // a safety bound
}

TEST(RunEveryTest, AnIntervalShorterThanTheClocksTickRunsPassesBackToBack) {
  // --interval 1e-10 and COLLECTD_INTERVAL=1e-300 come to no tick at all.
  for (const steady_clock::duration interval :
       {steady_clock::duration::zero(), steady_clock::duration(-1)}) {
    std::vector<steady_clock::time_point> due;
    RunEvery(interval, std::stop_token(), [&](steady_clock::time_point t) {
      due.push_back(t);
      return due.size() < 3;
    });
    ASSERT_EQ(due.size(), 3u);
    EXPECT_LT(due[0], due[1]);
    EXPECT_LT(due[1], due[2]);
  }
}

}  // namespace
}  // namespace hwtemp_export
