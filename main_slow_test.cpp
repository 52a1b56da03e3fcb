// hwtemp on slow trees: a FUSE mirror (testing/slowfs.c) delays chosen files
// so that later chips finish before earlier ones. The output must be the
// same bytes as for the page-cached tree, the mount's path standing for the
// tree's.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/run_hwtemp.h"
#include "testing/slow_mount.h"
#include "testing/temp_tree.h"

namespace {

using hostinfo::testing::ExpectOutput;
using hostinfo::testing::Reading;
using hostinfo::testing::RunHwtemp;
using hostinfo::testing::RunResult;
using hostinfo::testing::SlowMount;
using hostinfo::testing::TempTree;

#define SKIP_WITHOUT_SLOWFS()                         \
  do {                                                \
    const std::string why = SlowMount::Unavailable(); \
    if (!why.empty()) GTEST_SKIP() << why;            \
  } while (0)

// Every occurrence of `from` in `s` replaced by `to`.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// Four chips of two sensors; hwmon0 is read slowly.
void FourChips(const TempTree& t) {
  for (int c = 0; c < 4; ++c) {
    const std::string chip = "src/class/hwmon/hwmon" + std::to_string(c) + "/";
    t.File(chip + "name", "c" + std::to_string(c));
    t.File(chip + "temp1_label", "Core " + std::to_string(c));
    t.File(chip + "temp1_crit", std::to_string(100000 + c));
    t.File(chip + "temp1_input", std::to_string(40000 + c));
  }
}

// Runs hwtemp on the mirror and on the tree itself and expects the same
// bytes, but for the paths; returns the mirror's output.
std::string ExpectSameAsPageCached(const TempTree& t, const std::string& delays) {
  const SlowMount mount(t.Path("src"), t.Path("mnt"), delays);
  if (!mount.ok()) return "";
  const RunResult slow = RunHwtemp(t.Path("mnt").c_str());
  const RunResult cached = RunHwtemp(t.Path("src").c_str());
  EXPECT_TRUE(slow.exited_zero());
  EXPECT_EQ(slow.out, Replace(cached.out, t.Path("src"), t.Path("mnt")));
  return slow.out;
}

TEST(SlowTreeTest, ReadingsKeepTheExpansionOrder) {
  SKIP_WITHOUT_SLOWFS();
  TempTree t;
  FourChips(t);
  const std::string out = ExpectSameAsPageCached(
      t, "300 class/hwmon/hwmon0/temp1_crit\n300 class/hwmon/hwmon0/temp1_input\n");
  std::string line = "[";
  for (int c = 0; c < 4; ++c) {
    if (c > 0) line += ' ';
    const std::string key = "c" + std::to_string(c) + "_core" + std::to_string(c) + "_";
    const std::string fraction = c == 0 ? "" : ".00" + std::to_string(c);
    line += Reading(key + "crit", "100" + fraction) + " " + Reading(key + "input", "40" + fraction);
  }
  EXPECT_EQ(out, line + "]\n<nil>\n");
}

TEST(SlowTreeTest, AnErrorInAnEarlyChipHidesEveryLaterChip) {
  SKIP_WITHOUT_SLOWFS();
  TempTree t;
  FourChips(t);
  const SlowMount mount(t.Path("src"), t.Path("mnt"), "300 class/hwmon/hwmon0/temp1_input 5\n");
  ASSERT_TRUE(mount.ok());
  ExpectOutput(t.Path("mnt"), "[" + Reading("c0_core0_crit", "100") + "]",
               "read " + t.Path("mnt") + "/class/hwmon/hwmon0/temp1_input: input/output error");
}

TEST(SlowTreeTest, AnErrorInALateChipKeepsEveryEarlierReading) {
  SKIP_WITHOUT_SLOWFS();
  TempTree t;
  FourChips(t);
  std::filesystem::remove(t.Path("src/class/hwmon/hwmon3/name"));
  const std::string out = ExpectSameAsPageCached(
      t,
      "200 class/hwmon/hwmon0/temp1_input\n200 class/hwmon/hwmon1/temp1_input\n"
      "200 class/hwmon/hwmon2/temp1_input\n");
  EXPECT_NE(out.find(Reading("c2_core2_input", "40.002") + "]\nopen " + t.Path("mnt") +
                     "/class/hwmon/hwmon3/name: no such file or directory\n"),
            std::string::npos)
      << out;
}

TEST(SlowTreeTest, TwoFailingChipsReportTheFirstInOrder) {
  SKIP_WITHOUT_SLOWFS();
  TempTree t;
  FourChips(t);
  // hwmon2 fails first in time, hwmon1 first in order.
  const SlowMount mount(t.Path("src"), t.Path("mnt"),
                        "250 class/hwmon/hwmon0/temp1_input\n"
                        "150 class/hwmon/hwmon1/temp1_crit 61\n"
                        "0 class/hwmon/hwmon2/temp1_crit 61\n");
  ASSERT_TRUE(mount.ok());
  ExpectOutput(t.Path("mnt"),
               "[" + Reading("c0_core0_crit", "100") + " " + Reading("c0_core0_input", "40") + "]",
               "read " + t.Path("mnt") + "/class/hwmon/hwmon1/temp1_crit: no data available");
}

// The real machine's tree, every value slow: the same bytes as page-cached.
TEST(SlowTreeTest, EveryChipSlowGivesThePageCachedBytes) {
  SKIP_WITHOUT_SLOWFS();
  namespace fs = std::filesystem;
  TempTree t;
  fs::copy(HWTEMP_SOURCE_DIR "/testdata/node-exporter/sys", t.Path("src"),
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  t.File("src/class/hwmon/hwmon4/name", "foo\n");
  std::string delays;
  for (const auto& e : fs::recursive_directory_iterator(t.Path("src"))) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && name.rfind("temp", 0) == 0) {
      delays += "20 " + fs::relative(e.path(), t.Path("src")).string() + "\n";
    }
  }
  const std::string out = ExpectSameAsPageCached(t, delays);
  EXPECT_NE(out.find("mt7996_phy0_1_input"), std::string::npos) << out;
}

// Forty slow chips with few descriptors to spare: helpers that run out of
// them leave their chips to be read again alone, and the bytes are still
// those of the page-cached tree, whatever the limit.
TEST(SlowTreeTest, FewDescriptorsGiveThePageCachedBytes) {
  SKIP_WITHOUT_SLOWFS();
  TempTree t;
  std::string delays;
  for (int c = 0; c < 40; ++c) {
    const std::string chip = "class/hwmon/hwmon" + std::to_string(c) + "/";
    t.File("src/" + chip + "name", "c" + std::to_string(c));
    t.File("src/" + chip + "temp1_label", "Core " + std::to_string(c));
    t.File("src/" + chip + "temp1_input", std::to_string(40000 + c));
    delays += "30 " + chip + "temp1_input\n";
  }
  const SlowMount mount(t.Path("src"), t.Path("mnt"), delays);
  ASSERT_TRUE(mount.ok());
  const RunResult cached = RunHwtemp(t.Path("src").c_str());
  const std::string mnt = t.Path("mnt");
  for (const int max_files : {8, 12, 24}) {
    SCOPED_TRACE(max_files);
    hostinfo::testing::RunOptions options;
    options.host_sys = mnt.c_str();
    options.max_files = max_files;
    mount.ResetMostReadsAtOnce();
    const hostinfo::testing::RunWithResult slow = hostinfo::testing::RunHwtempWith(options);
    EXPECT_TRUE(slow.exited_zero()) << slow.err;
    EXPECT_EQ(slow.out, Replace(cached.out, t.Path("src"), t.Path("mnt")));
    // A helper short of descriptors stops taking chips rather than fail one
    // after another, so those that have some go on reading at once.
    if (max_files == 24) {
      EXPECT_GE(mount.MostReadsAtOnce(), 3);
    }
  }
}

}  // namespace
