/*
 * Checks the expansion of path patterns against real directory trees. The tests build a temporary
 * tree and run `Glob`, which lets `ExpandToLastLevel` find the directories for all but the last
 * element, then lists those and matches the last element by name. `Glob` does no sorting, so the
 * exact path lists compared here also pin the order of the expansion and of `Listing`.
 */
#include "platform/glob.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/dir.h"
#include "platform/match.h"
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

// Expands `pattern` (below `base`) to every match, as joined paths.
GlobResult Glob(std::string_view pattern, std::string_view base = "") {
  GlobResult result;
  const LastLevel level = ExpandToLastLevel(base, pattern);
  // Set by the expansion alone: the loop below can't tell a malformed last element from a
  // mismatch, as `Matches` returns false for both.
  result.bad_pattern = level.bad_pattern;
  const Pattern element(level.element);
  for (const std::string& dir : level.dirs) {
    const UniqueFd fd = OpenDir(dir.c_str());
    // A matched name that can't be opened as a directory adds no paths and no error.
    if (!fd.valid()) continue;
    const Listing listing = Listing::Of(fd.get());
    for (const Listing::Entry& e : listing.entries()) {
      if (element.Matches(e.name)) result.paths.push_back(JoinPath({dir, e.name}));
    }
  }
  return result;
}

TEST(GlobTest, SortsEachLevelInByteOrder) {
  TempTree t;
  // Created out of order, so that sorted results can't come from creation order.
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
  // Byte order, not numeric: "hwmon10" precedes "hwmon2" since '1' < '2', and "temp10_input"
  // precedes "temp1_crit" since '0' (0x30) < '_' (0x5f).
  EXPECT_EQ(got.paths, (Paths{r + "/c/hwmon0/temp10_input", r + "/c/hwmon0/temp1_crit",
                              r + "/c/hwmon0/temp1_crit_alarm", r + "/c/hwmon0/temp1_input",
                              r + "/c/hwmon1/temp1_input", r + "/c/hwmon10/temp1_input",
                              r + "/c/hwmon2/temp1_input"}));
}

TEST(GlobTest, FollowsLinksAndPassesMatchedDirectoriesOn) {
  TempTree t;
  t.File("devices/chip/temp1_input", "1");
  // Matches by name in the last level, where the entry's type isn't looked at, so a directory is
  // reported like a file.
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
  // Has no "device" level, so its file lies one level too high to match.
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
  EXPECT_EQ(Glob(r + "/x\\[/c/hwmon*/temp*_*").paths, (Paths{r + "/x[/c/hwmon0/temp1_input"}));
}

TEST(GlobTest, RelativePatternsStayRelative) {
  TempTree t;
  t.File("sys/c/hwmon0/temp1_input", "1");
  // Declared outside the block so that the results outlive `in`, while both relative patterns are
  // expanded during its lifetime.
  GlobResult a, b;
  {
    const hostinfo::testing::InDirectory in(t.root());
    a = Glob("sys/c/hwmon*/temp*_*");
    // With a pattern as the very first element, the result still gets no "./" or root in front.
    b = Glob("s*/c/hwmon*/temp*_*");
  }
  EXPECT_EQ(a.paths, (Paths{"sys/c/hwmon0/temp1_input"}));
  EXPECT_EQ(b.paths, (Paths{"sys/c/hwmon0/temp1_input"}));
}

TEST(GlobTest, PatternWithoutPatternCharactersGivesNothing) {
  TempTree t;
  t.File("f", "1");
  EXPECT_TRUE(Glob(t.Path("f")).paths.empty());
}

TEST(GlobTest, LiteralBaseIsNotAPattern) {
  TempTree t;
  t.File("s[1]*/c/hwmon0/temp1_input", "1");
  // A decoy: read as a pattern, "s[1]*" matches "s1x" but not the directory literally named
  // "s[1]*", whose second byte is '[' and not '1'.
  t.File("s1x/c/hwmon0/temp1_input", "1");
  const std::string r = t.root();
  EXPECT_EQ(Glob("c/hwmon*/temp*_*", r + "/s[1]*/").paths,
            (Paths{r + "/s[1]*/c/hwmon0/temp1_input"}));
  // The slash between base and pattern may stand on either side, with the same joined path as
  // above.
  EXPECT_EQ(Glob("/c/hwmon*/temp*_*", r + "/s[1]*").paths,
            (Paths{r + "/s[1]*/c/hwmon0/temp1_input"}));
  // As a pattern, the same text matches the other directory.
  EXPECT_EQ(Glob(r + "/s[1]*/c/hwmon*/temp*_*").paths, (Paths{r + "/s1x/c/hwmon0/temp1_input"}));
}

TEST(GlobTest, MalformedLastElementIsReportedOnlyOverAnEntry) {
  TempTree t;
  t.Dir("c/hwmon0");
  // Must run before the file below is created: hwmon0 is still empty, so "t[" is compared with
  // nothing.
  EXPECT_FALSE(Glob(t.root() + "/c/hwmon*/t[").bad_pattern);
  t.File("c/hwmon0/x", "1");
  // "x" already differs from "t[" in its first byte, yet the unclosed class is still reported.
  const GlobResult bad = Glob(t.root() + "/c/hwmon*/t[");
  EXPECT_TRUE(bad.bad_pattern);
  EXPECT_TRUE(bad.paths.empty());
}

}  // namespace
}  // namespace hostinfo::platform
