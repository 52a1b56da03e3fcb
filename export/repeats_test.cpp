#include "export/repeats.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace hwtemp_export {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using std::chrono::steady_clock;

constexpr steady_clock::time_point kStart{};

const Problem kHung{"/sys/class/hwmon/hwmon1/temp1_input",
                    "read /sys/class/hwmon/hwmon1/temp1_input: timed out"};

// A line said at a time, in seconds from the start.
struct Said {
  long at;
  std::string line;
  friend bool operator==(const Said&, const Said&) = default;
};

void PrintTo(const Said& s, std::ostream* os) { *os << s.at << ": " << s.line; }

// Runs `passes` passes `step` apart from the start, the i-th with the
// problems `problems_of(i)`, and returns what was said.
std::vector<Said> RunPasses(RepeatLimiter* limiter, int passes, seconds step,
                            const std::function<std::vector<Problem>(int pass)>& problems_of) {
  std::vector<Said> said;
  for (int i = 0; i < passes; ++i) {
    const steady_clock::time_point now = kStart + i * step;
    for (std::string& line : limiter->Pass(now, problems_of(i))) {
      said.push_back({static_cast<long>((i * step).count()), std::move(line)});
    }
  }
  return said;
}

TEST(RepeatLimiterTest, AFailureOfEveryPassIsSaidAtItsStartEveryTenMinutesAndAtItsEnd) {
  RepeatLimiter limiter;
  // Every 2 s for 30 minutes, then cleared.
  constexpr int kFailing = 30 * 60 / 2;
  const std::vector<Said> said = RunPasses(&limiter, kFailing + 5, seconds(2), [](int pass) {
    return pass < kFailing ? std::vector<Problem>{kHung} : std::vector<Problem>{};
  });
  EXPECT_EQ(said, (std::vector<Said>{
                      {0, kHung.text},
                      {600, kHung.text + " (again 300 times in 600 s)"},
                      {1200, kHung.text + " (again 300 times in 600 s)"},
                      {1800, "cleared: " + kHung.text + " (again 299 times in 600 s)"},
                  }));
}

TEST(RepeatLimiterTest, AFailureIsKnownByItsKeyAndToldByItsLatestText) {
  RepeatLimiter limiter(minutes(1));
  const std::string later = kHung.text + " (an earlier read is still in flight)";
  const std::vector<Problem> first = {kHung};
  const std::vector<Problem> then = {{kHung.key, later}, {kHung.key, "the same key again"}};
  const std::vector<Said> said =
      RunPasses(&limiter, 32, seconds(2), [&](int pass) { return pass == 0 ? first : then; });
  EXPECT_EQ(said, (std::vector<Said>{{0, kHung.text}, {60, later + " (again 30 times in 60 s)"}}));
}

TEST(RepeatLimiterTest, FailuresAreToldApartAndClearingsComeAfterTheNew) {
  RepeatLimiter limiter;
  const Problem a{"a", "failure a"}, b{"b", "failure b"}, c{"c", "failure c"};
  const std::vector<Said> said = RunPasses(&limiter, 3, seconds(15), [&](int pass) {
    const std::vector<std::vector<Problem>> passes = {{b, a}, {a}, {c}};
    return passes[pass];
  });
  EXPECT_EQ(said, (std::vector<Said>{{0, "failure b"},
                                     {0, "failure a"},
                                     {15, "cleared: failure b"},
                                     {30, "failure c"},
                                     {30, "cleared: failure a (again 1 time in 30 s)"}}));
}

TEST(RepeatLimiterTest, AFailureThatComesAndGoesHasAtMostTwoLinesATenMinutes) {
  RepeatLimiter limiter;
  // Failing in every other pass, every 2 s, for an hour.
  const std::vector<Said> said = RunPasses(&limiter, 1800, seconds(2), [](int pass) {
    return pass % 2 == 0 ? std::vector<Problem>{kHung} : std::vector<Problem>{};
  });
  ASSERT_GE(said.size(), 3u);
  EXPECT_EQ(said[0], (Said{0, kHung.text}));
  EXPECT_EQ(said[1], (Said{2, "cleared: " + kHung.text}));
  for (long window = 0; window < 3600; window += 600) {
    int lines = 0;
    for (const Said& s : said) lines += s.at >= window && s.at < window + 600 ? 1 : 0;
    EXPECT_LE(lines, 2) << window;
  }
  // Each count has the passes that went unsaid.
  EXPECT_EQ(said[2], (Said{602, "cleared: " + kHung.text + " (again 150 times in 600 s)"}));
}

TEST(RepeatLimiterTest, AFailureQuietForTenMinutesIsForgottenAndThenNewAgain) {
  RepeatLimiter limiter;
  const std::vector<Said> said = RunPasses(&limiter, 3, minutes(11), [](int pass) {
    return pass != 1 ? std::vector<Problem>{kHung} : std::vector<Problem>{};
  });
  EXPECT_EQ(said, (std::vector<Said>{
                      {0, kHung.text}, {660, "cleared: " + kHung.text}, {1320, kHung.text}}));
  // And a pass with nothing to say says nothing.
  EXPECT_TRUE(limiter.Pass(kStart + minutes(60), {}).size() == 1);
  EXPECT_TRUE(limiter.Pass(kStart + minutes(80), {}).empty());
}

}  // namespace
}  // namespace hwtemp_export
