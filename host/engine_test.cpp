// The scan's mechanisms on the fake file system: hangs, slow files and
// failures without FUSE.
#include <errno.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "host/scan.h"
#include "host/sensors.h"
#include "platform/watchdog.h"
#include "testing/fake_task_io.h"
#include "testing/temp_tree.h"

namespace hostinfo::host {
namespace {

using hostinfo::testing::FakeTaskIo;
using hostinfo::testing::TempTree;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Chips hwmon0 to hwmon<n-1>, each named "c<i>" with one input.
void Chips(const TempTree& t, int n) {
  for (int i = 0; i < n; ++i) {
    const std::string chip = "class/hwmon/hwmon" + std::to_string(i);
    t.File(chip + "/name", "c" + std::to_string(i));
    t.File(chip + "/temp1_input", std::to_string(1000 * i));
  }
}

std::string Input(const TempTree& t, int chip) {
  return t.Path("class/hwmon/hwmon" + std::to_string(chip) + "/temp1_input");
}

SensorReport ReadWithin(const TempTree& t, const std::shared_ptr<FakeTaskIo>& io,
                        milliseconds limit, milliseconds* late = nullptr) {
  SensorOptions options;
  options.Root = t.root();
  options.Deadline = steady_clock::now() + limit;
  SensorReport report = ReadSensorsThrough(options, io);
  if (late != nullptr) {
    *late = std::chrono::duration_cast<milliseconds>(steady_clock::now() - *options.Deadline);
  }
  return report;
}

// Waits until the abandoned reads of `io` have ended.
void AwaitHungEnded(const FakeTaskIo& io) {
  for (int k = 0; k < 500 && io.Hung() > 0; ++k) std::this_thread::sleep_for(milliseconds(2));
  std::this_thread::sleep_for(milliseconds(20));
}

// A hung read holds no call past its deadline; while it lasts, later calls
// start no read of that chip's driver and say why; once it has ended, the
// chip is read again. Its stable name and `name` stay what they are, with
// or without a device link, and where names collide.
TEST(EngineTest, AHungReadIsAbandonedOnceAndItsChipKeepsItsName) {
  const struct {
    const char* tree;
    bool linked, colliding;
  } cases[] = {{"no device link", false, false},
               {"a device link", true, false},
               {"a device shared by two chips", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tree);
    TempTree t;
    Chips(t, 4);
    if (c.linked) {
      t.Dir("devices/pci0/nvme0");
      for (int i = 0; i < 4; ++i) {
        const bool shared = c.colliding && (i == 1 || i == 2);
        const std::string dev = shared ? "nvme0" : "dev" + std::to_string(i);
        t.Dir("devices/pci0/" + dev);
        t.Link("class/hwmon/hwmon" + std::to_string(i) + "/device", "../../../devices/pci0/" + dev);
      }
    }
    SensorOptions plain;
    plain.Root = t.root();
    const SensorReport want = ReadSensors(plain);
    ASSERT_EQ(want.Chips.size(), 4u);
    auto io = std::make_shared<FakeTaskIo>();
    io->Hang(Input(t, 1));
    // A later chip takes a while: a chip timed out at once still counts
    // its time to the call's return.
    io->Slow(Input(t, 3), milliseconds(40));
    for (int call = 0; call < 3; ++call) {
      SCOPED_TRACE(call);
      milliseconds late{};
      const SensorReport got = ReadWithin(t, io, milliseconds(100), &late);
      EXPECT_LT(late, milliseconds(100));
      ASSERT_EQ(got.Chips.size(), 4u);
      EXPECT_EQ(got.Readings.size(), 3u);
      for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(got.Chips[i].Chip, want.Chips[i].Chip) << i;
        EXPECT_EQ(got.Chips[i].Name, want.Chips[i].Name) << i;
        EXPECT_EQ(got.Chips[i].Outcome, i == 1 ? ChipOutcome::kTimedOut : ChipOutcome::kRead);
      }
      EXPECT_GE(got.Chips[1].Duration, milliseconds(40));
      ASSERT_EQ(got.Chips[1].Errors.size(), 1u);
      const common::Error& e = got.Chips[1].Errors[0];
      EXPECT_EQ(e.Code(), std::errc::timed_out);
      EXPECT_EQ(e.Path(), Input(t, 1));
      EXPECT_EQ(e.Message().find("an earlier read is still in flight") != std::string::npos,
                call > 0)
          << e.Message();
      // One read of the hung file in all.
      EXPECT_EQ(io->Uses(Input(t, 1)), 1);
    }
    io->Release();
    AwaitHungEnded(*io);
    const SensorReport after = ReadWithin(t, io, milliseconds(2000));
    ASSERT_EQ(after.Chips.size(), 4u);
    EXPECT_EQ(after.Chips[1].Outcome, ChipOutcome::kRead);
    EXPECT_EQ(after.Readings.size(), 4u);
  }
}

// A chip whose files are in its `device` directory (the old layout) names
// the file a read hangs on by its path there, in the call that left the
// read and in those it refuses.
TEST(EngineTest, AHungFileInADeviceDirectoryIsNamedByItsPath) {
  TempTree t;
  Chips(t, 1);
  t.File("devices/old1/name", "old");
  t.File("devices/old1/temp1_label", "Core");
  t.File("devices/old1/temp1_input", "41000");
  t.Link("class/hwmon/hwmon1/device", "../../../devices/old1");
  for (const char* file : {"temp1_input", "temp1_label", "name"}) {
    SCOPED_TRACE(file);
    const std::string hung = t.Path("class/hwmon/hwmon1/device/") + file;
    auto io = std::make_shared<FakeTaskIo>();
    io->Hang(hung);
    for (int call = 0; call < 2; ++call) {
      SCOPED_TRACE(call);
      const SensorReport got = ReadWithin(t, io, milliseconds(100));
      ASSERT_EQ(got.Chips.size(), 2u);
      EXPECT_EQ(got.Chips[1].Outcome, ChipOutcome::kTimedOut);
      ASSERT_EQ(got.Chips[1].Errors.size(), 1u);
      EXPECT_EQ(got.Chips[1].Errors[0].Path(), hung);
      EXPECT_EQ(got.Chips[1].Errors[0].Message(),
                "read " + hung + ": timed out" +
                    (call > 0 ? " (an earlier read is still in flight)" : ""));
    }
    io->Release();
    AwaitHungEnded(*io);
  }
}

// A `class/hwmon` that cannot be listed, or not in time, is a failure that
// names it, never an empty success; a chip directory that cannot be opened
// is a failed chip, and a chip whose `device` link hangs is that chip timed
// out, naming the link, the others read. Either way the deadline holds.
TEST(EngineTest, DirectoriesThatCannotBeListedAreFailures) {
  TempTree t;
  Chips(t, 2);
  const std::string hwmon = t.Path("class/hwmon");
  t.Dir("devices/d1");
  t.Link("class/hwmon/hwmon1/device", "../../../devices/d1");
  const struct {
    const char* what;
    std::string path, failed;  // what fails, and the path its error names
    int errnum;                // 0: hangs
    ChipOutcome second;        // the second chip's, when the root is listed
  } cases[] = {{"a hung listing", hwmon, hwmon, 0, ChipOutcome::kRead},
               {"a hung device link", t.Path("class/hwmon/hwmon1/device"),
                t.Path("class/hwmon/hwmon1/device"), 0, ChipOutcome::kTimedOut},
               {"a listing refused", hwmon, hwmon, EACCES, ChipOutcome::kRead},
               {"a chip refused", t.Path("class/hwmon/hwmon1"), t.Path("class/hwmon/hwmon1"),
                EACCES, ChipOutcome::kFailed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto io = std::make_shared<FakeTaskIo>();
    if (c.errnum == 0) {
      io->Hang(c.path);
    } else {
      io->Fail(c.path, c.errnum);
    }
    milliseconds late{};
    const SensorReport got = ReadWithin(t, io, milliseconds(100), &late);
    EXPECT_LT(late, milliseconds(20));
    ASSERT_FALSE(got.Errors.empty());
    EXPECT_EQ(got.Errors.back().Path(), c.failed);
    EXPECT_EQ(got.Errors.back().Code(), c.errnum == 0
                                            ? std::make_error_code(std::errc::timed_out)
                                            : std::error_code(c.errnum, std::system_category()));
    if (c.failed == hwmon) {
      EXPECT_TRUE(got.RootFailed);
      EXPECT_TRUE(got.Chips.empty());
    } else {
      EXPECT_FALSE(got.RootFailed);
      ASSERT_EQ(got.Chips.size(), 2u);
      EXPECT_EQ(got.Chips[0].Outcome, ChipOutcome::kRead);
      EXPECT_EQ(got.Chips[1].Outcome, c.second);
      // A chip whose link hangs keeps the name read before it.
      if (c.second == ChipOutcome::kTimedOut) {
        EXPECT_EQ(got.Chips[1].Name, "c1");
      }
    }
    io->Release();
    AwaitHungEnded(*io);
  }
}

// With a filter, one chip's hung `name` holds up no other chip: the others
// are read, it is timed out naming its `name`, and the deadline holds.
TEST(EngineTest, AHungNameWithAFilterLosesOnlyItsChip) {
  constexpr int kChips = 8, kHung = 3;
  TempTree t;
  Chips(t, kChips);
  auto io = std::make_shared<FakeTaskIo>();
  const std::string hung = t.Path("class/hwmon/hwmon" + std::to_string(kHung) + "/name");
  io->Hang(hung);
  SensorOptions options;
  options.Root = t.root();
  options.IncludeChips = {"c*"};
  options.Deadline = steady_clock::now() + milliseconds(300);
  const SensorReport got = ReadSensorsThrough(options, io);
  EXPECT_LT(steady_clock::now() - *options.Deadline, milliseconds(20));
  ASSERT_EQ(got.Chips.size(), static_cast<size_t>(kChips));
  EXPECT_EQ(got.Readings.size(), static_cast<size_t>(kChips - 1));
  for (int i = 0; i < kChips; ++i) {
    EXPECT_EQ(got.Chips[i].Outcome, i == kHung ? ChipOutcome::kTimedOut : ChipOutcome::kRead) << i;
  }
  ASSERT_EQ(got.Chips[kHung].Errors.size(), 1u);
  EXPECT_EQ(got.Chips[kHung].Errors[0].Path(), hung);
  io->Release();
  AwaitHungEnded(*io);
}

// With limits the calling thread never reads: when no helper can be had,
// nothing is read in time, not even `class/hwmon`, and the report says why,
// with no file touched.
TEST(EngineTest, ChipsThatGetNoThreadAreTimedOutWithTheReasonNeverReadOnTheCaller) {
  TempTree t;
  Chips(t, 3);
  auto io = std::make_shared<FakeTaskIo>();
  int taken = 0;
  while (platform::TakeHelperPlace()) ++taken;
  milliseconds late{};
  const SensorReport got = ReadWithin(t, io, milliseconds(100), &late);
  for (int k = 0; k < taken; ++k) platform::GiveHelperPlace();
  EXPECT_LT(late, milliseconds(100));
  EXPECT_TRUE(got.Chips.empty());
  EXPECT_TRUE(got.Readings.empty());
  EXPECT_TRUE(got.RootFailed);
  ASSERT_EQ(got.Errors.size(), 1u);
  EXPECT_EQ(got.Errors[0].Message(),
            "read " + t.Path("class/hwmon") + ": timed out (no thread was free to read it)");
  EXPECT_EQ(io->Uses(t.Path("class/hwmon")), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(io->Uses(t.Path("class/hwmon/hwmon" + std::to_string(i))), 0);
    EXPECT_EQ(io->Uses(Input(t, i)), 0);
  }
}

// Reads that calls abandoned hold no place under the cap of working
// helpers: beside 38 hung chips, a later call reads every fast one, and the
// threads stay within the cap and one for each hung chip.
TEST(EngineTest, HungChipsStarveNoFastOneAndCostAThreadEachAtMost) {
  constexpr int kChips = 48, kHung = 38;
  TempTree t;
  Chips(t, kChips);
  auto io = std::make_shared<FakeTaskIo>();
  for (int i = 0; i < kHung; ++i) io->Hang(Input(t, i));
  const int threads_before = testing::ThreadCount();
  (void)ReadWithin(t, io, milliseconds(200));
  milliseconds late{};
  const SensorReport got = ReadWithin(t, io, milliseconds(300), &late);
  EXPECT_LT(late, milliseconds(100));
  ASSERT_EQ(got.Chips.size(), static_cast<size_t>(kChips));
  // Chips come in byte order of their directories; each is named "c<i>".
  for (const ChipReport& chip : got.Chips) {
    if (std::stoi(chip.Chip.substr(1)) >= kHung) {
      EXPECT_EQ(chip.Outcome, ChipOutcome::kRead) << chip.Chip;
    }
  }
  EXPECT_LE(testing::ThreadCount(), threads_before + platform::kMaxHelpers + kHung);
  for (int i = 0; i < kHung; ++i) EXPECT_LE(io->Uses(Input(t, i)), 1) << i;
  io->Release();
  AwaitHungEnded(*io);
}

// In a scan that stops at its first failure, a chip that fails on a helper
// (at its value or its `name`) stops the chips after it at once, not when
// its result is consumed.
TEST(EngineTest, AFailedChipStopsTheLaterChipsAtOnce) {
  for (const char* failing : {"temp1_input", "name"}) {
    SCOPED_TRACE(failing);
    TempTree t;
    Chips(t, 3);
    const auto file = [&t](int chip, const std::string& name) {
      return t.Path("class/hwmon/hwmon" + std::to_string(chip) + "/" + name);
    };
    for (int k = 2; k <= 9; ++k)
      t.File("class/hwmon/hwmon2/temp" + std::to_string(k) + "_input", "1");
    auto io = std::make_shared<FakeTaskIo>();
    // The caller waits on chip 0 while helpers take chips 1 and 2.
    io->Slow(Input(t, 0), milliseconds(300));
    io->Slow(file(1, failing), milliseconds(20));
    io->Fail(file(1, failing), EIO, /*at_read=*/true);
    for (int k = 1; k <= 9; ++k)
      io->Slow(file(2, "temp" + std::to_string(k) + "_input"), milliseconds(20));
    ScanRequest request;
    request.root = t.root();
    request.io = io;
    EXPECT_EQ(Scan(request).chips.size(), 2u);
    int later = 0;
    for (int k = 1; k <= 9; ++k) later += io->Uses(file(2, "temp" + std::to_string(k) + "_input"));
    // Without the stop, chip 2 reads on while chip 0 lasts: every file.
    EXPECT_LE(later, 4) << later;
  }
}

// Slow chips are read at the same time, and a page-cached tree on the
// caller alone (see host_linux_test for the real kernel path).
TEST(EngineTest, SlowChipsAreReadAtOnce) {
  TempTree t;
  Chips(t, 4);
  auto io = std::make_shared<FakeTaskIo>();
  for (int i = 0; i < 4; ++i) io->Slow(Input(t, i), milliseconds(100));
  ScanRequest request;
  request.root = t.root();
  request.io = io;
  const auto start = steady_clock::now();
  EXPECT_EQ(Scan(request).chips.size(), 4u);
  EXPECT_GE(io->MostAtOnce(), 2);
  EXPECT_LT(steady_clock::now() - start, milliseconds(390));
}

// A chip is handed over as soon as it and those before it are read, not
// held until a later one ends: here, while a later chip hangs on a helper,
// until the first chip's handing over releases it (or, should it never
// come, a bound long after).
TEST(EngineTest, ChipsAreHandedOverAsTheyAreRead) {
  TempTree t;
  Chips(t, 3);
  auto io = std::make_shared<FakeTaskIo>();
  // The caller waits on chip 0 while a helper takes chip 1, which hangs.
  io->Slow(Input(t, 0), milliseconds(200));
  io->Hang(Input(t, 1));
  ScanRequest request;
  request.root = t.root();
  request.io = io;
  const auto start = steady_clock::now();
  std::jthread bound([io](const std::stop_token& stop) {
    for (int i = 0; i < 100 && !stop.stop_requested(); ++i)
      std::this_thread::sleep_for(milliseconds(50));
    io->Release();
  });
  std::vector<bool> hung;  // whether chip 1 still hung as each came
  const ScanResult scan = Scan(request, [&](ChipRecord& chip, size_t chips_in_level) {
    EXPECT_EQ(chips_in_level, 3u);
    hung.push_back(io->Hung() > 0);
    if (chip.dir.ends_with("hwmon0")) io->Release();
  });
  EXPECT_TRUE(scan.chips.empty());
  ASSERT_EQ(hung.size(), 3u);
  EXPECT_TRUE(hung[0]);
  EXPECT_LT(steady_clock::now() - start, milliseconds(4000));
}

}  // namespace
}  // namespace hostinfo::host
