#include "export/shared_pass.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace hwtemp_export {
namespace {

TEST(SharedPassTest, CallersDuringAPassShareItAndLaterOnesStartAnother) {
  SharedPass shared;
  std::atomic<int> passes = 0;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> started = false;
  const auto pass = [&] {
    started = true;
    released.wait();
    return "pass " + std::to_string(++passes);
  };
  std::vector<std::future<std::shared_ptr<const std::string>>> calls;
  calls.push_back(std::async(std::launch::async, [&] { return shared.Join(pass); }));
  while (!started) std::this_thread::yield();
  for (int i = 0; i < 7; ++i) {
    calls.push_back(std::async(std::launch::async, [&] { return shared.Join(pass); }));
  }
  // Generous: time for the joiners to reach their wait. Were they to start
  // passes of their own, the count below would show it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  release.set_value();
  for (auto& c : calls) EXPECT_EQ(*c.get(), "pass 1");
  EXPECT_EQ(passes, 1);
  EXPECT_EQ(*shared.Join(pass), "pass 2");
}

TEST(SharedPassTest, APassThatThrowsReleasesItsWaiters) {
  SharedPass shared;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> started = false;
  auto leader = std::async(std::launch::async, [&] {
    return shared.Join([&]() -> std::string {
      started = true;
      released.wait();
      throw std::bad_alloc();
    });
  });
  while (!started) std::this_thread::yield();
  auto waiter = std::async(std::launch::async, [&] { return shared.Join([] { return "own"; }); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  release.set_value();
  EXPECT_THROW(leader.get(), std::bad_alloc);
  const auto got = waiter.get();
  // It joined the pass that threw, or came after it and ran its own.
  EXPECT_TRUE(got == nullptr || *got == "own");
  EXPECT_EQ(*shared.Join([] { return "next"; }), "next");
}

}  // namespace
}  // namespace hwtemp_export
