#include "platform/glob.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "platform/path.h"
#include "testing/temp_tree.h"

namespace hostinfo::platform {
namespace {

using hostinfo::testing::TempTree;
using Paths = std::vector<std::string>;

struct GlobResult {
  Paths paths;
  bool bad_pattern = false;
};

// Expands `pattern`, collecting every match as a joined path.
GlobResult Glob(std::string_view pattern) {
  GlobResult result;
  const GlobEnd end =
      ForEachMatch(pattern, [&](const std::string& dir, int dir_fd, std::string_view name) {
        EXPECT_GE(dir_fd, 0);
        result.paths.push_back(JoinPath({dir, name}));
        return true;
      });
  EXPECT_NE(end, GlobEnd::kStopped);
  result.bad_pattern = end == GlobEnd::kBadPattern;
  return result;
}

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

TEST(GlobTest, PatternWithoutPatternCharactersGivesNothing) {
  TempTree t;
  t.File("f", "1");
  EXPECT_TRUE(Glob(t.Path("f")).paths.empty());
}

TEST(GlobTest, VisitorStopsTheExpansion) {
  TempTree t;
  for (const char* chip : {"hwmon0", "hwmon1", "hwmon2"}) t.File(std::string(chip) + "/temp1_input", "1");
  std::vector<std::string> seen;
  const GlobEnd end = ForEachMatch(t.root() + "/hwmon*/temp*_*",
                                   [&](const std::string& dir, int, std::string_view name) {
                                     seen.push_back(JoinPath({dir, name}));
                                     return seen.size() < 2;
                                   });
  EXPECT_EQ(end, GlobEnd::kStopped);
  EXPECT_EQ(seen, (Paths{t.Path("hwmon0/temp1_input"), t.Path("hwmon1/temp1_input")}));
}

TEST(GlobTest, DescriptorIsTheListedDirectory) {
  TempTree t;
  t.File("c/hwmon0/temp1_input", "42");
  t.Link("c/hwmon1", "hwmon0");
  std::vector<std::string> contents;
  ForEachMatch(t.root() + "/c/hwmon*/temp*_*",
               [&](const std::string&, int dir_fd, std::string_view name) {
                 char buf[8] = {};
                 const int fd = openat(dir_fd, std::string(name).c_str(), O_RDONLY);
                 EXPECT_GE(fd, 0);
                 EXPECT_EQ(read(fd, buf, sizeof buf - 1), 2);
                 close(fd);
                 contents.emplace_back(buf);
                 return true;
               });
  EXPECT_EQ(contents, (std::vector<std::string>{"42", "42"}));
}

}  // namespace
}  // namespace hostinfo::platform
