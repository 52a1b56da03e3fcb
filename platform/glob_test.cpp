#include "platform/glob.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "testing/temp_tree.h"

namespace hostinfo::platform {
namespace {

using hostinfo::testing::TempTree;
using Paths = std::vector<std::string>;

TEST(GlobTest, SortsEachLevelInByteOrder) {
  TempTree t;
  for (const char* chip : {"hwmon2", "hwmon10", "hwmon0", "hwmon1"}) {
    t.File(std::string("c/") + chip + "/temp1_input", "1");
  }
  t.File("c/hwmon0/temp10_input", "1");
  t.File("c/hwmon0/temp1_crit", "1");
  t.File("c/hwmon0/temp1_crit_alarm", "1");
  t.File("c/hwmon0/in0_input", "1");
  t.File("c/other/temp1_input", "1");
  const std::string r = t.root();
  const GlobResult got = Glob(r + "/c/hwmon*/temp*_*");
  EXPECT_FALSE(got.bad_pattern);
  EXPECT_EQ(got.paths, (Paths{r + "/c/hwmon0/temp10_input", r + "/c/hwmon0/temp1_crit",
                              r + "/c/hwmon0/temp1_crit_alarm", r + "/c/hwmon0/temp1_input",
                              r + "/c/hwmon1/temp1_input", r + "/c/hwmon10/temp1_input",
                              r + "/c/hwmon2/temp1_input"}));
}

TEST(GlobTest, FollowsLinksAndPassesMatchedDirectoriesOn) {
  TempTree t;
  t.File("devices/chip/temp1_input", "1");
  t.Dir("devices/chip/temp2_dir");
  t.Link("c/hwmon0", "../devices/chip");
  t.Link("c/hwmon1", "../nowhere");  // dangling: contributes nothing
  t.File("c/hwmon2", "a file, not a directory");
  const std::string r = t.root();
  EXPECT_EQ(Glob(r + "/c/hwmon*/temp*_*").paths,
            (Paths{r + "/c/hwmon0/temp1_input", r + "/c/hwmon0/temp2_dir"}));
}

TEST(GlobTest, LiteralElementsAfterAPatternAreMatchedToo) {
  TempTree t;
  t.File("c/hwmon0/device/temp1_input", "1");
  t.File("c/hwmon1/temp1_input", "1");
  const std::string r = t.root();
  EXPECT_EQ(Glob(r + "/c/hwmon*/device/temp*_*").paths,
            (Paths{r + "/c/hwmon0/device/temp1_input"}));
}

TEST(GlobTest, NothingFoundIsNoError) {
  TempTree t;
  const GlobResult got = Glob(t.root() + "/missing/hwmon*/temp*_*");
  EXPECT_TRUE(got.paths.empty());
  EXPECT_FALSE(got.bad_pattern);
}

TEST(GlobTest, MalformedElementIsReportedOnlyWhenAnEntryIsCompared) {
  TempTree t;
  t.File("x[/c/hwmon0/temp1_input", "1");
  const std::string r = t.root();
  // The root's listing holds "x[", compared against the malformed "x[".
  const GlobResult bad = Glob(r + "/x[/c/hwmon*/temp*_*");
  EXPECT_TRUE(bad.bad_pattern);
  EXPECT_TRUE(bad.paths.empty());
  // A missing or empty directory compares nothing.
  EXPECT_FALSE(Glob(r + "/missing/x[/hwmon*").bad_pattern);
  t.Dir("empty");
  EXPECT_FALSE(Glob(r + "/empty/x[/hwmon*").bad_pattern);
  // Escaped, the same name is an ordinary literal.
  EXPECT_EQ(Glob(r + "/x\\[/c/hwmon*/temp*_*").paths,
            (Paths{r + "/x[/c/hwmon0/temp1_input"}));
}

TEST(GlobTest, RelativePatternsStayRelative) {
  TempTree t;
  t.File("sys/c/hwmon0/temp1_input", "1");
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(t.root().c_str()), 0);
  const GlobResult a = Glob("sys/c/hwmon*/temp*_*");
  const GlobResult b = Glob("s*/c/hwmon*/temp*_*");
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(a.paths, (Paths{"sys/c/hwmon0/temp1_input"}));
  EXPECT_EQ(b.paths, (Paths{"sys/c/hwmon0/temp1_input"}));
}

TEST(GlobTest, PatternWithoutPatternCharactersNamesItselfWhenItExists) {
  TempTree t;
  t.Link("dangling", "nowhere");
  EXPECT_EQ(Glob(t.Path("dangling")).paths, (Paths{t.Path("dangling")}));
  EXPECT_TRUE(Glob(t.Path("missing")).paths.empty());
}

}  // namespace
}  // namespace hostinfo::platform
