#include "export/shared_pass.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace hwtemp_export {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A deadline no test reaches.
steady_clock::time_point Later() { return steady_clock::now() + std::chrono::hours(1); }

// A pass's result of `text`.
SharedPass::Result Text(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

// Passes that run until released or stopped, and say whether they were
// stopped.
class Hung {
 public:
  SharedPass::Pass Pass() {
    return [this](const std::stop_token& stop) {
      ++runs_;
      std::unique_lock lock(mu_);
      started_ = true;
      started_cv_.notify_all();
      released_cv_.wait(lock, stop, [&] { return released_; });
      return Text(stop.stop_requested() ? "cut" : "whole");
    };
  }
  // Waits for a pass to have begun.
  void WaitStarted() {
    std::unique_lock lock(mu_);
    started_cv_.wait(lock, [&] { return started_; });
  }
  void Release() {
    const std::lock_guard lock(mu_);
    released_ = true;
    released_cv_.notify_all();
  }
  int runs() const { return runs_; }

 private:
  std::atomic<int> runs_ = 0;
  std::mutex mu_;  // guards all below
  std::condition_variable started_cv_;
  std::condition_variable_any released_cv_;
  bool started_ = false, released_ = false;
};

// Waits for `call` a few seconds, releasing `hung` if it is still running
// then, so that a test that fails ends.
SharedPass::Result Bounded(std::future<SharedPass::Result>& call, Hung& hung) {
  if (call.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "still waiting";
    hung.Release();
  }
  return call.get();
}

TEST(SharedPassTest, CallersDuringAPassShareItAndLaterOnesStartAnother) {
  SharedPass shared;
  std::atomic<int> passes = 0;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> started = false;
  const auto pass = [&](const std::stop_token&) {
    started = true;
    released.wait();
    return Text("pass " + std::to_string(++passes));
  };
  std::vector<std::future<SharedPass::Result>> calls;
  calls.push_back(std::async(std::launch::async, [&] { return shared.Join(Later(), pass); }));
  while (!started) std::this_thread::yield();
  for (int i = 0; i < 7; ++i) {
    calls.push_back(std::async(std::launch::async, [&] { return shared.Join(Later(), pass); }));
  }
  // Generous: time for the joiners to reach their wait. Were they to start
  // passes of their own, the count below would show it.
  std::this_thread::sleep_for(milliseconds(200));
  release.set_value();
  for (auto& c : calls) EXPECT_EQ(*c.get(), "pass 1");
  EXPECT_EQ(passes, 1);
  EXPECT_EQ(*shared.Join(Later(), pass), "pass 2");
}

TEST(SharedPassTest, APassThatThrowsReleasesItsWaiters) {
  SharedPass shared;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> started = false;
  auto leader = std::async(std::launch::async, [&] {
    return shared.Join(Later(), [&](const std::stop_token&) -> SharedPass::Result {
      started = true;
      released.wait();
      throw std::bad_alloc();
    });
  });
  while (!started) std::this_thread::yield();
  auto waiter = std::async(std::launch::async, [&] {
    return shared.Join(Later(), [](const std::stop_token&) { return Text("own"); });
  });
  std::this_thread::sleep_for(milliseconds(100));
  release.set_value();
  EXPECT_THROW(leader.get(), std::bad_alloc);
  const auto got = waiter.get();
  // It joined the pass that threw, or came after it and ran its own.
  EXPECT_TRUE(got == nullptr || *got == "own");
  EXPECT_EQ(*shared.Join(Later(), [](const std::stop_token&) { return Text("next"); }), "next");
}

// A pass's result goes, its deleter run once, when the last of the callers
// that shared it lets it go, be it the first caller or a joiner: nothing
// holds it until the next pass.
TEST(SharedPassTest, APassesResultGoesWithItsLastCaller) {
  for (const bool joiner_last : {false, true}) {
    SCOPED_TRACE(joiner_last ? "the joiner lets go last" : "the first caller lets go last");
    SharedPass shared;
    Hung hung;
    std::atomic<int> deleted = 0;
    const SharedPass::Pass held = hung.Pass();
    const auto pass = [&](const std::stop_token& stop) {
      return SharedPass::Result(new const std::string(*held(stop)), [&](const std::string* s) {
        delete s;
        ++deleted;
      });
    };
    auto leader = std::async(std::launch::async, [&] { return shared.Join(Later(), pass); });
    hung.WaitStarted();
    auto joiner = std::async(std::launch::async, [&] { return shared.Join(Later(), pass); });
    std::this_thread::sleep_for(milliseconds(200));  // generous: time to join
    hung.Release();
    SharedPass::Result first = Bounded(leader, hung), second = Bounded(joiner, hung);
    ASSERT_EQ(first, second);  // one pass for both
    (joiner_last ? first : second) = nullptr;
    EXPECT_EQ(deleted, 0);
    (joiner_last ? second : first) = nullptr;
    EXPECT_EQ(deleted, 1);
  }
}

// A pass begun for a far deadline, joined by a caller with a near one: the
// joiner has its answer at its deadline, the same as the first caller's,
// from the one pass, cut; the next pass is not cut by it.
TEST(SharedPassTest, AJoinerWithAnEarlierDeadlineCutsThePassForAll) {
  SharedPass shared;
  Hung hung;
  auto leader = std::async(std::launch::async, [&] { return shared.Join(Later(), hung.Pass()); });
  hung.WaitStarted();
  const auto start = steady_clock::now();
  const auto deadline = start + milliseconds(300);
  auto joiner = std::async(std::launch::async, [&] { return shared.Join(deadline, hung.Pass()); });
  const auto joined = Bounded(joiner, hung);
  const auto took = steady_clock::now() - start;
  EXPECT_EQ(*joined, "cut");
  EXPECT_GE(took, milliseconds(300));
  EXPECT_LT(took, milliseconds(300 + 700));  // generous, for a loaded machine
  EXPECT_EQ(*Bounded(leader, hung), "cut");
  EXPECT_EQ(hung.runs(), 1);
  hung.Release();
  EXPECT_EQ(*shared.Join(Later(), hung.Pass()), "whole");
}

// A joiner whose deadline is later than the pass's end leaves it whole.
TEST(SharedPassTest, AJoinerWithALaterDeadlineLetsThePassEnd) {
  SharedPass shared;
  Hung hung;
  auto leader = std::async(std::launch::async, [&] { return shared.Join(Later(), hung.Pass()); });
  hung.WaitStarted();
  auto joiner = std::async(std::launch::async, [&] { return shared.Join(Later(), hung.Pass()); });
  std::this_thread::sleep_for(milliseconds(300));
  hung.Release();
  EXPECT_EQ(*Bounded(joiner, hung), "whole");
  EXPECT_EQ(*Bounded(leader, hung), "whole");
  EXPECT_EQ(hung.runs(), 1);
}

// The stop given at construction ends the pass in flight, and every pass
// begun after it at once.
TEST(SharedPassTest, TheStopEndsEveryPass) {
  std::stop_source stop;
  SharedPass shared(stop.get_token());
  Hung hung;
  auto leader = std::async(std::launch::async, [&] { return shared.Join(Later(), hung.Pass()); });
  hung.WaitStarted();
  stop.request_stop();
  EXPECT_EQ(*Bounded(leader, hung), "cut");
  auto after = std::async(std::launch::async, [&] { return shared.Join(Later(), hung.Pass()); });
  EXPECT_EQ(*Bounded(after, hung), "cut");
}

}  // namespace
}  // namespace hwtemp_export
