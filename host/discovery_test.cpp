#include "host/discovery.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/scan.h"
#include "host/sensor_reader.h"
#include "host/sensors.h"
#include "platform/path.h"
#include "platform/task_io.h"
#include "testing/fake_task_io.h"
#include "testing/slow_mount.h"
#include "testing/temp_tree.h"

namespace hostinfo::host {
namespace {

using hostinfo::testing::FakeTaskIo;
using hostinfo::testing::TempTree;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The descriptors this process holds.
int OpenDescriptors() {
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int n = 0;
  while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n - 1;  // the listing's own
}

// Chips hwmon0 to hwmon2 below `dir` of `t`, each named "c<i>" with one
// input and a `device` link.
void Chips(const TempTree& t, const std::string& dir) {
  for (int i = 0; i < 3; ++i) {
    const std::string chip = dir + "class/hwmon/hwmon" + std::to_string(i);
    t.File(chip + "/name", "c" + std::to_string(i));
    t.File(chip + "/temp1_input", std::to_string(1000 * (i + 1)));
    t.Dir(dir + "devices/d" + std::to_string(i));
    t.Link(chip + "/device", "../../../devices/d" + std::to_string(i));
  }
}

// What one call of a caller gave, and how long past its deadline.
struct Called {
  SensorReport report;
  steady_clock::duration late{};
};

// Calls `ReadSensors` (through `io`, null for the real file system), or a
// reader's `Read` when `reader`, with a deadline `limit` ahead.
Called Call(const std::string& root, const std::shared_ptr<FakeTaskIo>& io, SensorReader* reader,
            milliseconds limit) {
  const auto deadline = steady_clock::now() + limit;
  Called c;
  if (reader != nullptr) {
    c.report = reader->Read(deadline);
  } else {
    SensorOptions options;
    options.Root = root;
    options.Deadline = deadline;
    c.report = ReadSensorsThrough(options, io);
  }
  c.late = steady_clock::now() - deadline;
  return c;
}

// A hung step of discovery (the listing of `class/hwmon`, a chip's `device`
// link, a chip's listing) costs its own path alone, call after call: 200
// calls of `ReadSensors`, or of a reader, each return by their deadline,
// the later ones refused the path at once; the other chips are read; the
// threads and descriptors left are at most one for the hung path. Only a
// hung `class/hwmon` fails the root.
void ExpectHeldAlone(const std::string& root, const std::string& hung, bool reader_calls,
                     const std::shared_ptr<FakeTaskIo>& io, int threads_before) {
  const int fds_before = OpenDescriptors();
  const bool whole_root = hung == root + "/class/hwmon";
  std::optional<SensorReader> reader;
  SensorOptions options;
  options.Root = root;
  if (reader_calls) reader.emplace(options, std::chrono::hours(24), io);
  steady_clock::duration worst{};
  int fds_steady = fds_before + 1;  // a reader's kept ones too, once it has them
  for (int call = 0; call < 200; ++call) {
    SCOPED_TRACE(call);
    if (call == 2 && reader) fds_steady = std::max(fds_steady, OpenDescriptors());
    const Called c = Call(root, io, reader ? &*reader : nullptr, milliseconds(50));
    worst = std::max(worst, c.late);
    const SensorReport& r = c.report;
    ASSERT_FALSE(r.Errors.empty());
    const std::string refused = call > 0 ? " (an earlier read is still in flight)" : "";
    EXPECT_EQ(r.Errors.back().Message(), "read " + hung + ": timed out" + refused);
    if (whole_root) {
      EXPECT_TRUE(r.RootFailed);
      EXPECT_TRUE(r.Chips.empty());
      continue;
    }
    EXPECT_FALSE(r.RootFailed);
    ASSERT_EQ(r.Chips.size(), 3u);
    EXPECT_EQ(r.Chips[1].Outcome, ChipOutcome::kTimedOut);
    for (const int i : {0, 2}) EXPECT_EQ(r.Chips[i].Outcome, ChipOutcome::kRead) << i;
    EXPECT_EQ(r.Readings.size(), 2u);
    // Its name, read before its link, stays its own.
    if (hung.ends_with("/device")) {
      EXPECT_EQ(r.Chips[1].Name, "c1");
    }
  }
  EXPECT_LT(worst, milliseconds(20));
  std::printf("%s: worst return past the deadline in 200 calls: %.2f ms\n", hung.c_str(),
              std::chrono::duration<double, std::milli>(worst).count());
  EXPECT_LE(testing::ThreadCountOnceAtMost(threads_before + 1), threads_before + 1);
  EXPECT_LE(OpenDescriptors(), fds_steady);
}

// The threads after a first call with a deadline on the tree, so that
// threads a sanitizer starts for itself are there before a count.
int ThreadsAfterAWarmUp(const std::string& root) {
  const Called warm = Call(root, nullptr, nullptr, milliseconds(2000));
  EXPECT_EQ(warm.report.Readings.size(), 3u);
  return testing::ThreadCount();
}

TEST(DiscoveryTest, AHungStepCostsItsPathAloneCallAfterCall) {
  TempTree t;
  Chips(t, "");
  const struct {
    const char* what;
    std::string hung;
  } cases[] = {
      {"the listing of class/hwmon", t.Path("class/hwmon")},
      {"a device link", t.Path("class/hwmon/hwmon1/device")},
      {"a chip's listing", t.Path("class/hwmon/hwmon1")},
  };
  for (const auto& c : cases) {
    for (const bool reader : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (reader ? ", a reader's calls" : ", ReadSensors"));
      const int threads_before = ThreadsAfterAWarmUp(t.root());
      auto io = std::make_shared<FakeTaskIo>();
      io->Hang(c.hung);
      ExpectHeldAlone(t.root(), c.hung, reader, io, threads_before);
      EXPECT_EQ(io->Hung(), 1);
      io->Release();
      for (int k = 0; k < 500 && io->Hung() > 0; ++k) std::this_thread::sleep_for(milliseconds(2));
      // Released, the path is read again.
      EXPECT_TRUE(Call(t.root(), io, nullptr, milliseconds(2000)).report.Errors.empty());
    }
  }
}

// Counts the full resolutions and the directories opened asked of the real
// file system.
class CountingIo : public platform::TaskIo {
 public:
  std::string Resolve(const std::string& path) override {
    ++resolves;
    return TaskIo::Resolve(path);
  }
  platform::UniqueFd OpenDir(const char* path) override {
    ++opened;
    return TaskIo::OpenDir(path);
  }
  int resolves = 0;
  int opened = 0;
};

// A missing directory listed with its root problem opens the root to tell
// which is missing; one listed without (a pass's class/thermal) opens
// nothing more and tells none.
TEST(DiscoveryTest, AListingWithoutItsRootProblemOpensOnlyItsDirectory) {
  TempTree t;
  t.Dir("class");
  const std::string dir = platform::JoinPath({t.root(), "class/thermal"});
  for (const bool told : {true, false}) {
    SCOPED_TRACE(told ? "with the root problem" : "without");
    CountingIo io;
    const ChipsListing listing = ListChipsIn(io, {}, dir, told);
    EXPECT_FALSE(listing.failure);
    EXPECT_EQ(listing.root_problem.has_value(), told);
    EXPECT_EQ(io.opened, told ? 2 : 1);
  }
}

// A chip's device read from its links' texts is what full resolution gives,
// on the kernel's layout without it, and on hand-made trees (links where
// sysfs has none, texts of other forms, devices elsewhere) through it.
TEST(DiscoveryTest, ADeviceByItsLinksTextsIsTheResolvedOne) {
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // path, target ("" a directory)
    bool by_text;
  } cases[] = {
      {"a platform chip",
       {{"devices/platform/coretemp.0/hwmon/hwmon0", ""},
        {"class/hwmon/hwmon0", "../../devices/platform/coretemp.0/hwmon/hwmon0"},
        {"devices/platform/coretemp.0/hwmon/hwmon0/device", "../../../coretemp.0"}},
       true},
      {"a chip right below its device",
       {{"devices/pci0000:00/0000:00:1d.0/nvme/nvme0/hwmon0", ""},
        {"class/hwmon/hwmon0", "../../devices/pci0000:00/0000:00:1d.0/nvme/nvme0/hwmon0"},
        {"devices/pci0000:00/0000:00:1d.0/nvme/nvme0/hwmon0/device", "../../nvme0"}},
       true},
      {"a device the chip's grandparent",
       {{"devices/platform/soc/w/ieee80211/phy0/hwmon/hwmon0", ""},
        {"class/hwmon/hwmon0", "../../devices/platform/soc/w/ieee80211/phy0/hwmon/hwmon0"},
        {"devices/platform/soc/w/ieee80211/phy0/hwmon/hwmon0/device", "../.."}},
       true},
      {"no device link",
       {{"devices/virtual/hwmon/hwmon0", ""},
        {"class/hwmon/hwmon0", "../../devices/virtual/hwmon/hwmon0"}},
       true},
      {"absolute texts",
       {{"devices/platform/c/hwmon/hwmon0", ""},
        {"class/hwmon/hwmon0", "@devices/platform/c/hwmon/hwmon0"},
        {"devices/platform/c/hwmon/hwmon0/device", "@devices/platform/c"}},
       true},
      {"a chip directory in class/hwmon, its device elsewhere",
       {{"devices/d0", ""}, {"class/hwmon/hwmon0/device", "../../../devices/d0"}},
       false},
      {"a chip directory in class/hwmon, its device above it",
       {{"devices", ""},
        {"class/hwmon/hwmon0", ""},
        {"class/hwmon/hwmon0/device", "../../../class"}},
       true},
      {"a dangling device link",
       {{"devices/platform/c/hwmon/hwmon0", ""},
        {"class/hwmon/hwmon0", "../../devices/platform/c/hwmon/hwmon0"},
        {"devices/platform/c/hwmon/hwmon0/device", "../../../gone"}},
       false},
      {"a device link through its own directory",
       {{"devices/platform/c/hwmon/hwmon0", ""},
        {"class/hwmon/hwmon0", "../../devices/platform/c/hwmon/hwmon0"},
        {"devices/platform/c/hwmon/hwmon0/device", "../../../c/./"}},
       false},
      {"a device that is a directory",
       {{"devices/platform/c/hwmon/hwmon0/device", ""},
        {"class/hwmon/hwmon0", "../../devices/platform/c/hwmon/hwmon0"}},
       false},
      {"a chip outside devices",
       {{"devices", ""},
        {"other/c/hwmon/hwmon0", ""},
        {"class/hwmon/hwmon0", "../../other/c/hwmon/hwmon0"},
        {"other/c/hwmon/hwmon0/device", "../../../c"}},
       false},
      {"a chip link that steps back",
       {{"devices/platform/c/hwmon/hwmon0", ""},
        {"devices/platform/x", ""},
        {"class/hwmon/hwmon0", "../../devices/platform/x/../c/hwmon/hwmon0"},
        {"devices/platform/c/hwmon/hwmon0/device", "../../../c"}},
       false},
      {"devices a link",
       {{"real/platform/c/hwmon/hwmon0", ""},
        {"devices", "real"},
        {"class/hwmon/hwmon0", "../../devices/platform/c/hwmon/hwmon0"},
        {"real/platform/c/hwmon/hwmon0/device", "../../../c"}},
       false},
      {"class/hwmon a link",
       {{"devices/platform/c/hwmon/hwmon0", ""},
        {"elsewhere/hwmon", ""},
        {"class/hwmon", "../elsewhere/hwmon"},
        {"elsewhere/hwmon/hwmon0", "../../devices/platform/c/hwmon/hwmon0"},
        {"devices/platform/c/hwmon/hwmon0/device", "../../../c"}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree t;
    for (const auto& [path, target] : c.links) {
      if (target.empty()) {
        t.Dir(path);
      } else {
        t.Link(path, target[0] == '@' ? t.Path(target.substr(1)) : target);
      }
    }
    for (const std::string& root : {t.root(), t.root() + "/"}) {
      CountingIo io;
      const ChipsListing listing = ListChipsIn(io, root, platform::JoinPath({root, kChipsDir}));
      ASSERT_EQ(listing.dirs.size(), 1u);
      const std::string want = io.TaskIo::Resolve(listing.dirs[0] + "/device");
      io.resolves = 0;
      EXPECT_EQ(ResolveDevice(io, listing.dirs[0], listing.links), want);
      EXPECT_EQ(io.resolves, c.by_text ? 0 : 1);
    }
  }
}

// The same through the kernel: a listing, or a link, that hangs in a FUSE
// mount whose answers ignore interrupts, as sysfs stuck on a lock would.
TEST(DiscoveryTest, AHungStepThatIgnoresInterruptsCostsItsPathAlone) {
  const std::string why = testing::SlowMount::Unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  const struct {
    const char* what;
    const char* hung;  // below the mount
  } cases[] = {
      {"the listing of class/hwmon", "class/hwmon"},
      {"a device link", "class/hwmon/hwmon1/device"},
      {"a chip's listing", "class/hwmon/hwmon1"},
  };
  for (const auto& c : cases) {
    for (const bool reader : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (reader ? ", a reader's calls" : ", ReadSensors"));
      TempTree t;
      Chips(t, "src/");
      const int threads_before = ThreadsAfterAWarmUp(t.Path("src"));
      {
        const testing::SlowMount mount(t.Path("src"), t.Path("mnt"),
                                       std::string("60000 ") + c.hung + " uninterruptible\n");
        ASSERT_TRUE(mount.ok());
        ExpectHeldAlone(t.Path("mnt"), t.Path("mnt/") + c.hung, reader, nullptr, threads_before);
        EXPECT_EQ(mount.ReadCounts()[c.hung], 1);
        mount.ReleaseHangs();
      }
      EXPECT_LE(testing::ThreadCountOnceAtMost(threads_before), threads_before);
    }
  }
}

}  // namespace
}  // namespace hostinfo::host
