/*
 * Checks RootProblem against real directories, one for each way a root can fail and several that
 * may be trees. MakeRoots lays them all out below one temporary tree, so that a pattern can match
 * more than one of them. The table then asks about each root twice, as a pattern and as a literal
 * path, since the answers differ once a pattern character appears. A second test repeats a few
 * roots as relative paths.
 */
#include "host/root_problem.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/temp_tree.h"

namespace hostinfo::host {
namespace {

using hostinfo::testing::TempTree;

// Roots below one tree: a good one, and one of each way to be wrong.
void MakeRoots(const TempTree& t) {
  t.File("good/class/hwmon/hwmon0/name", "n");
  t.Dir("no-chips/class/hwmon");
  t.File("no-chips/class/hwmon/power", "x");  // not a chip
  t.File("fans-only/class/hwmon/hwmon0/fan1_input", "1200");
  t.File("a-file", "x");
  t.Dir("no-hwmon/class");
  // Opening it as a directory fails with ENOTDIR, where no-hwmon gives ENOENT; both must give the
  // same text.
  t.File("hwmon-a-file/class/hwmon", "x");
  t.Dir("class-only/class/hwmon");
  t.Link("class-only/class/hwmon/hwmon0", "../../devices/platform/coretemp.0/hwmon/hwmon0");
  t.Link("class-only/class/hwmon/hwmon1", "../../devices/virtual/thermal/hwmon1");
  t.File("class-only/class/hwmon/power", "x");  // not a chip: does not count
  t.File("one-chip-left/class/hwmon/hwmon0/name", "n");
  t.Link("one-chip-left/class/hwmon/hwmon1", "nowhere");
  t.File("looping/class/hwmon/x", "");
  // Its stat fails with ELOOP rather than ENOENT, so the chip counts as present.
  t.Link("looping/class/hwmon/hwmon0", "hwmon0");  // not dangling: it loops
  // A directory whose real name is a malformed pattern: good when taken literally, a syntax error
  // as a pattern.
  t.File("[abc/class/hwmon/hwmon0/name", "n");
  t.Dir("empty");
}

TEST(RootProblemTest, TellsWhatIsWrongWithTheRoot) {
  TempTree t;
  MakeRoots(t);
  const std::string dangling = "every chip link is dangling";
  const std::string bad = "syntax error in pattern (a \\ before *, ?, [ or \\ makes it literal)";
  const struct {
    const char* root;  // below the tree
    // The problem expected under each syntax; nullopt where the root may be a tree.
    std::optional<std::string> as_pattern, as_literal;
  } cases[] = {
      {"good", std::nullopt, std::nullopt},
      {"good/", std::nullopt, std::nullopt},
      {"fans-only", std::nullopt, std::nullopt},
      {"one-chip-left", std::nullopt, std::nullopt},
      {"looping", std::nullopt, std::nullopt},
      {"missing", "no such file or directory", "no such file or directory"},
      {"a-file", "not a directory", "not a directory"},
      {"no-hwmon", "no class/hwmon directory", "no class/hwmon directory"},
      {"hwmon-a-file", "no class/hwmon directory", "no class/hwmon directory"},
      {"no-chips", "no chip in class/hwmon", "no chip in class/hwmon"},
      {"class-only", dangling, dangling},
      // Patterns: as the scan expands them, or taken literally.
      {"g*d", std::nullopt, "no such file or directory"},
      {"missing*", "no such file or directory", "no such file or directory"},
      {"a-fil?", "not a directory", "no such file or directory"},
      {"no-*", "no chip in class/hwmon", "no such file or directory"},  // and no-hwmon
      {"[fn]*", std::nullopt, "no such file or directory"},             // fans-only may be a tree
      {"[ac]*-*", dangling, "no such file or directory"},               // a-file and class-only
      {"[abc", bad, std::nullopt},
      {"empty/[abc", bad, "no such file or directory"},  // nothing to compare with, yet wrong
      {"good\\", bad, "no such file or directory"},
      {"\\[abc", std::nullopt, "no such file or directory"},
  };
  // In the case "no-*", no-chips gets further than no-hwmon, so its problem is the one told. In
  // "[fn]*", fans-only settles the answer whatever the others lack.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    const std::string root = t.Path(c.root);
    EXPECT_EQ(RootProblem(root, RootSyntax::kPattern), c.as_pattern);
    EXPECT_EQ(RootProblem(root, RootSyntax::kLiteral), c.as_literal);
  }
}

TEST(RootProblemTest, RelativeRootsAreTakenFromTheWorkingDirectory) {
  TempTree t;
  MakeRoots(t);
  // Must outlive the calls below, which resolve their roots from the working directory.
  const testing::InDirectory in(t.root());
  for (const RootSyntax syntax : {RootSyntax::kPattern, RootSyntax::kLiteral}) {
    EXPECT_EQ(RootProblem("good", syntax), std::nullopt);
    // The leading "./" and the final slash must not change the answer under either syntax.
    EXPECT_EQ(RootProblem("./class-only/", syntax), "every chip link is dangling");
  }
}

}  // namespace
}  // namespace hostinfo::host
