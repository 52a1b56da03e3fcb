#include "export/shared_pass.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hwtemp_export {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A deadline no test reaches.
steady_clock::time_point Later() { return steady_clock::now() + std::chrono::hours(1); }

// A scrape, named for the test.
struct Named final : SharedPass::Scrape {
  Named(std::string n, steady_clock::time_point d) : name(std::move(n)) { deadline = d; }
  std::string name;
};

// Passes served on a thread of their own, whose reads run until released,
// cut or past their deadline; records each pass's scrapes and how its read
// ended. Every wait is bounded, so that a test that fails ends.
class Server {
 public:
  // Stops at `stop`, and at its end.
  explicit Server(std::stop_source stop = {}) : stop_(std::move(stop)), pass_(stop_.get_token()) {
    thread_ = std::thread([this] {
      pass_.Serve(
          [this](steady_clock::time_point deadline, const std::stop_token& cut) {
            std::unique_lock lock(mu_);
            ++reads_;
            reading_ = true;
            changed_.notify_all();
            const bool released =
                changed_.wait_until(lock, cut, deadline, [&] { return released_; });
            ended_.push_back(released ? "whole" : cut.stop_requested() ? "cut" : "deadline");
            released_ = false;
            reading_ = false;
          },
          [this](const std::vector<SharedPass::Scrape*>& scrapes) {
            std::string names;
            for (SharedPass::Scrape* s : scrapes) names += static_cast<Named*>(s)->name;
            const std::lock_guard lock(mu_);
            passes_.push_back(names);
            answered_at_.push_back(steady_clock::now());
            changed_.notify_all();
          });
    });
  }
  ~Server() {
    stop_.request_stop();
    Release();
    if (thread_.joinable()) thread_.join();
  }

  SharedPass& pass() { return pass_; }
  // Waits until a read runs.
  void WaitReading() {
    std::unique_lock lock(mu_);
    EXPECT_TRUE(changed_.wait_for(lock, std::chrono::seconds(5), [&] { return reading_; }));
  }
  // Waits until `n` passes are answered.
  void WaitPasses(size_t n) {
    std::unique_lock lock(mu_);
    EXPECT_TRUE(
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return passes_.size() >= n; }));
  }
  void Release() {
    const std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }
  void Join() { thread_.join(); }
  std::vector<std::string> passes() {
    const std::lock_guard lock(mu_);
    return passes_;
  }
  std::vector<std::string> ended() {
    const std::lock_guard lock(mu_);
    return ended_;
  }
  steady_clock::time_point answered_at(size_t i) {
    const std::lock_guard lock(mu_);
    return answered_at_.at(i);
  }
  int reads() { return reads_; }

 private:
  std::stop_source stop_;
  SharedPass pass_;
  std::mutex mu_;  // guards all below
  std::condition_variable_any changed_;
  bool reading_ = false, released_ = false;
  std::atomic<int> reads_ = 0;
  std::vector<std::string> passes_, ended_;
  std::vector<steady_clock::time_point> answered_at_;
  std::thread thread_;  // last
};

TEST(SharedPassTest, CallersDuringAPassShareItAndLaterOnesStartAnother) {
  Server server;
  EXPECT_EQ(server.pass().failure(), "");
  Named a("a", Later()), b("b", Later()), c("c", Later()), d("d", Later());
  ASSERT_TRUE(server.pass().Add(&a));
  server.WaitReading();
  ASSERT_TRUE(server.pass().Add(&b));
  ASSERT_TRUE(server.pass().Add(&c));
  server.Release();
  server.WaitPasses(1);
  EXPECT_EQ(server.reads(), 1);
  // After the read: a pass of its own.
  ASSERT_TRUE(server.pass().Add(&d));
  server.WaitReading();
  server.Release();
  server.WaitPasses(2);
  EXPECT_EQ(server.passes(), (std::vector<std::string>{"abc", "d"}));
  EXPECT_EQ(server.ended(), (std::vector<std::string>{"whole", "whole"}));
  EXPECT_EQ(server.reads(), 2);
}

// Scrapes that come while no read runs wait for the next pass together, and
// it reads by the earliest of their deadlines.
TEST(SharedPassTest, ScrapesWaitingTogetherShareAPassByTheEarliestDeadline) {
  std::stop_source stop;
  SharedPass pass(stop.get_token());
  Named a("a", Later()), b("b", steady_clock::now() + milliseconds(50));
  ASSERT_TRUE(pass.Add(&a));
  ASSERT_TRUE(pass.Add(&b));
  std::vector<std::string> passes;
  std::vector<steady_clock::time_point> deadlines;
  std::thread serving([&] {
    pass.Serve([&](steady_clock::time_point deadline,
                   const std::stop_token&) { deadlines.push_back(deadline); },
               [&](const std::vector<SharedPass::Scrape*>& scrapes) {
                 std::string names;
                 for (SharedPass::Scrape* s : scrapes) names += static_cast<Named*>(s)->name;
                 passes.push_back(names);
                 stop.request_stop();
               });
  });
  serving.join();
  EXPECT_EQ(passes, std::vector<std::string>{"ab"});
  ASSERT_EQ(deadlines.size(), 1u);
  EXPECT_EQ(deadlines[0], b.deadline);
}

// A pass begun for a far deadline, joined by a scrape with a near one: the
// joiner has its answer at its deadline, the same as the first scrape's,
// from the one read, cut; the next pass is not cut by it.
TEST(SharedPassTest, AJoinerWithAnEarlierDeadlineCutsThePassForAll) {
  Server server;
  Named far("far", Later());
  ASSERT_TRUE(server.pass().Add(&far));
  server.WaitReading();
  const auto near_deadline = steady_clock::now() + milliseconds(100);
  Named near("near", near_deadline);
  ASSERT_TRUE(server.pass().Add(&near));
  server.WaitPasses(1);
  EXPECT_GE(server.answered_at(0), near_deadline);
  EXPECT_LT(server.answered_at(0) - near_deadline, milliseconds(1000));
  EXPECT_EQ(server.passes(), std::vector<std::string>{"farnear"});
  EXPECT_EQ(server.ended(), std::vector<std::string>{"cut"});
  Named next("next", Later());
  ASSERT_TRUE(server.pass().Add(&next));
  server.WaitReading();
  server.Release();
  server.WaitPasses(2);
  EXPECT_EQ(server.ended(), (std::vector<std::string>{"cut", "whole"}));
}

// A joiner whose deadline is later than the read's own leaves it to end by
// that.
TEST(SharedPassTest, AJoinerWithALaterDeadlineLetsThePassEnd) {
  Server server;
  Named first("first", steady_clock::now() + milliseconds(100));
  ASSERT_TRUE(server.pass().Add(&first));
  server.WaitReading();
  Named later("later", Later());
  ASSERT_TRUE(server.pass().Add(&later));
  server.WaitPasses(1);
  EXPECT_EQ(server.passes(), std::vector<std::string>{"firstlater"});
  EXPECT_EQ(server.ended(), std::vector<std::string>{"deadline"});
}

// The stop given at construction ends the read in flight; the scrapes that
// came meanwhile are answered by a pass cut at once, and once `Serve` has
// returned no scrape is taken.
TEST(SharedPassTest, TheStopEndsEveryPassAndEveryScrapeIsAnswered) {
  std::stop_source stop;
  Server server(stop);
  Named a("a", Later()), b("b", Later());
  ASSERT_TRUE(server.pass().Add(&a));
  server.WaitReading();
  stop.request_stop();
  server.WaitPasses(1);
  server.Join();
  EXPECT_EQ(server.passes(), std::vector<std::string>{"a"});
  EXPECT_EQ(server.ended(), std::vector<std::string>{"cut"});
  EXPECT_FALSE(server.pass().Add(&b));
}

}  // namespace
}  // namespace hwtemp_export
