/*
 * Pins down CleanPath and JoinPath with tables of inputs and exact results. The joining cases also
 * go through cleaning, so they cover how the two work together.
 */
#include "platform/path.h"

#include <gtest/gtest.h>

#include <vector>

namespace hostinfo::platform {
namespace {

// Elements that merely begin with dots, such as "..def", are ordinary names, and '*' has no
// special meaning.
TEST(CleanPathTest, Table) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"a", "a"},
      {"a/", "a"},
      {"/a//b///c/", "/a/b/c"},
      {"./a/./b/.", "a/b"},
      {"/a/b/..", "/a"},
      {"/a/b/../..", "/"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"..", ".."},
      {"../..", "../.."},
      {"a/..", "."},
      {"a/../..", ".."},
      {"a/../../b", "../b"},
      {"../a/../b", "../b"},
      {"abc/..def/.g", "abc/..def/.g"},
      {"/sys/class/hwmon/hwmon*/temp*_*", "/sys/class/hwmon/hwmon*/temp*_*"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CleanPath(c.in), c.want) << "input: " << c.in;
  }
}

// A later element with a leading '/' does not restart the path, and ".." may climb out of an
// earlier element: "a" and "../../b" become "a/../../b", then "../b".
TEST(JoinPathTest, Table) {
  const struct {
    std::vector<std::string_view> in;
    const char* want;
  } cases[] = {
      {{}, ""},
      {{"", ""}, ""},
      {{"", "a"}, "a"},
      {{"a", ""}, "a"},
      {{"a", "", "b"}, "a/b"},
      {{"/sys", "/class/hwmon"}, "/sys/class/hwmon"},
      {{"/host/sys/", "/class"}, "/host/sys/class"},
      {{"hostsys", "class"}, "hostsys/class"},
      {{"/a/b/..", "x"}, "/a/x"},
      {{".", "name"}, "name"},
      {{"/", "name"}, "/name"},
      {{"a", "../../b"}, "../b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JoinPath(c.in), c.want);
  }
  // The table passes vectors and so uses the span overload; this call covers the one for a braced
  // list.
  EXPECT_EQ(JoinPath({"/sys", "class", "hwmon"}), "/sys/class/hwmon");
}

}  // namespace
}  // namespace hostinfo::platform
