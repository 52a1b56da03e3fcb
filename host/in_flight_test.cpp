#include "host/in_flight.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace hostinfo::host {
namespace {

// A call's entries are made by their chips' tasks and given back once their
// results are taken; one made after the call returned starts no read, and
// one left in a read refuses the chip to a later call until its read ends.
TEST(CallInFlightTest, EntriesComeWithTheirTasksAndGoWithTheirResults) {
  const std::vector<std::string> chips = {"/r/hwmon0", "/r/hwmon1", "/r/hwmon2"};
  CallInFlight first(chips);
  EXPECT_EQ(first.name(0), "");  // never made: nothing to tell
  ASSERT_TRUE(first[0].Begin("temp1_input"));
  first[0].SetName("c0");
  EXPECT_EQ(first.name(0), "c0");
  first[0].End();
  first.Release(0);  // its result taken
  EXPECT_EQ(first.name(0), "");
  ASSERT_TRUE(first[1].Begin("temp1_input"));  // still in its read at the return
  first[1].SetName("c1");
  first.AbandonAll();
  EXPECT_EQ(first.item(1), "temp1_input");
  // A task that begins after the return makes its entry, and reads nothing.
  EXPECT_FALSE(first[2].Begin("name"));

  CallInFlight later(chips);
  EXPECT_FALSE(later[1].Begin("name"));
  EXPECT_EQ(later.refused(1), "temp1_input");
  EXPECT_EQ(later.name(1), "c1");
  EXPECT_TRUE(later[0].Begin("name"));
  later[0].End();
  later.AbandonAll();
  first[1].End();  // the read ends: the chip is free again
  CallInFlight third(chips);
  EXPECT_TRUE(third[1].Begin("name"));
  third[1].End();
}

// Tasks that make their entries while the call returns: each either starts
// before the return, and is then abandoned with it, or starts no read.
TEST(CallInFlightTest, AnEntryMadeAsTheCallReturnsIsAbandoned) {
  constexpr size_t kChips = 64;
  std::vector<std::string> chips;
  for (size_t i = 0; i < kChips; ++i) chips.push_back("/r/hwmon" + std::to_string(i));
  for (int round = 0; round < 50; ++round) {
    CallInFlight call(chips);
    std::vector<int> began(kChips, 0);
    std::thread task([&] {
      for (size_t i = 0; i < kChips; ++i) {
        began[i] = call[i].Begin("name") ? 1 : 0;
        if (began[i] != 0) call[i].End();
      }
    });
    call.AbandonAll();
    task.join();
    // Once one chip was refused for the return, every later one is too.
    bool refused = false;
    for (size_t i = 0; i < kChips; ++i) {
      if (refused) {
        EXPECT_EQ(began[i], 0) << round << " " << i;
      }
      refused = refused || began[i] == 0;
    }
    for (size_t i = 0; i < kChips; ++i) EXPECT_FALSE(call[i].Begin("name")) << i;
  }
}

}  // namespace
}  // namespace hostinfo::host
