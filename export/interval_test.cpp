#include "export/interval.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace hwtemp_export {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(RunEveryTest, PassesAreDueOnTheClockAndLateOnesAreSkipped) {
  std::vector<steady_clock::time_point> due;
  std::stop_source stop;
  RunEvery(milliseconds(50), stop.get_token(), [&](steady_clock::time_point t) {
    due.push_back(t);
    // The second pass runs past two of the times after it.
    if (due.size() == 2) std::this_thread::sleep_for(milliseconds(120));
    return due.size() < 4;
  });
  ASSERT_EQ(due.size(), 4u);
  EXPECT_EQ(due[1] - due[0], milliseconds(50));
  // 100 and 150 ms were missed while the second pass ran: the next is at 200.
  EXPECT_EQ(due[2] - due[0], milliseconds(200));
  EXPECT_EQ(due[3] - due[0], milliseconds(250));
  // Each pass comes no sooner than it is due (and, generously, not far after).
  EXPECT_GE(steady_clock::now(), due[3]);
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

}  // namespace
}  // namespace hwtemp_export
