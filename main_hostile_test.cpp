// hwtemp on strange trees: links to themselves, odd files where a label,
// name or value should be, names at and over the system's limits, names in
// any bytes, and very many chips. Every run must end with exit status 0 and
// exactly the two lines expected.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/run_hwtemp.h"
#include "testing/temp_tree.h"

namespace {

using hostinfo::testing::ExpectOutput;
using hostinfo::testing::RunHwtemp;
using hostinfo::testing::RunResult;
using hostinfo::testing::TempTree;

std::string Reading(const std::string& key, const std::string& value) {
  return R"({"sensorKey":")" + key + R"(","sensorTemperature":)" + value + "}";
}

TEST(HostileTreeTest, ChipLinksThatPointBackUp) {
  {
    TempTree t;
    t.Link("class/hwmon/hwmon0", ".");
    t.Link("class/hwmon/hwmon1", "..");
    t.Link("class/hwmon/hwmon3", "hwmon3");  // a loop
    t.File("class/hwmon/hwmon2/name", "real");
    t.File("class/hwmon/hwmon2/temp1_input", "1000");
    ExpectOutput(t.root(), "[" + Reading("real_input", "1") + "]", "<nil>");
  }
  {
    // Only links: nothing is found directly, and `device` under the parent
    // does not exist either.
    TempTree t;
    t.Link("class/hwmon/hwmon0", ".");
    t.Link("class/hwmon/hwmon1/device", "..");
    ExpectOutput(t.root(), "[]", "<nil>");
  }
  {
    // A device link that loops on itself is a directory that cannot be
    // opened: it contributes nothing.
    TempTree t;
    t.File("class/hwmon/hwmon0/name", "n");
    t.Link("class/hwmon/hwmon0/device", "device");
    ExpectOutput(t.root(), "[]", "<nil>");
  }
}

// What takes the place of a label file only changes the key.
TEST(HostileTreeTest, StrangeLabelFiles) {
  const struct {
    const char* what;
    const char* key;  // for temp1_input
  } cases[] = {
      {"directory", "n__input"},  // opens, fails to read: an empty label
      {"socket", "n_input"},      // cannot be opened
      {"dangling", "n_input"},
      {"loop", "n_input"},
      {"mem", "n__input"},  // opens, fails to read
  };
  for (const auto& c : cases) {
    TempTree t;
    const std::string chip = "class/hwmon/hwmon0/";
    t.File(chip + "name", "n");
    t.File(chip + "temp1_input", "1000");
    const std::string label = chip + "temp1_label";
    const std::string what = c.what;
    if (what == "directory") t.Dir(label);
    if (what == "socket") t.Socket(label);
    if (what == "dangling") t.Link(label, "nowhere");
    if (what == "loop") t.Link(label, "temp1_label");
    if (what == "mem") t.Link(label, "/proc/self/mem");
    SCOPED_TRACE(what);
    ExpectOutput(t.root(), "[" + Reading(c.key, "1") + "]", "<nil>");
  }
}

TEST(HostileTreeTest, SocketsAsNameOrValue) {
  for (const char* file : {"name", "temp1_input"}) {
    TempTree t;
    const std::string chip = "class/hwmon/hwmon0/";
    if (std::string(file) != "name") t.File(chip + "name", "n");
    if (std::string(file) != "temp1_input") t.File(chip + "temp1_input", "1000");
    t.Socket(chip + file);
    ExpectOutput(t.root(), "[]", "open " + t.Path(chip + file) + ": no such device or address");
  }
}

TEST(HostileTreeTest, LabelThatNeverEndsIsCutAtTheLimit) {
  TempTree t;
  t.File("class/hwmon/hwmon0/name", "n");
  t.File("class/hwmon/hwmon0/temp1_input", "1000");
  t.Link("class/hwmon/hwmon0/temp1_label", "/dev/zero");
  std::string key = "n_";
  for (int i = 0; i < (1 << 20); ++i) key += "\\u0000";
  key += "_input";
  ExpectOutput(t.root(), "[" + Reading(key, "1") + "]", "<nil>");
}

TEST(HostileTreeTest, NamesOverTheSystemLimits) {
  TempTree t;
  {
    // An element over NAME_MAX in the root: nothing can be listed.
    const std::string root = t.Path(std::string(NAME_MAX + 1, 'r'));
    ExpectOutput(root, "[]", "<nil>");
  }
  {
    // A root longer than PATH_MAX.
    std::string root = t.root();
    while (root.size() <= PATH_MAX) root += "/" + std::string(200, 'p');
    ExpectOutput(root, "[]", "<nil>");
  }
  {
    // The chip directory is reachable but the value file's path is longer
    // than PATH_MAX: the read fails as the kernel would fail it, and the
    // label, whose path is as long, counts as missing.
    std::string rel = "deep";
    const size_t fixed = t.root().size() + 1 + std::string("/class/hwmon/hwmon0").size();
    while (fixed + rel.size() + 201 < PATH_MAX - 12) rel += "/" + std::string(200, 'd');
    rel += "/" + std::string(PATH_MAX - 12 - fixed - rel.size() - 1, 'e');
    const std::string chip = rel + "/class/hwmon/hwmon0";
    ASSERT_EQ(t.Path(chip).size(), static_cast<size_t>(PATH_MAX - 12));
    t.File(chip + "/name", "n");
    // Made relative to the directory, as no full path can reach it.
    const int dir = open(t.Path(chip).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    for (const char* f : {"temp1_input", "temp1_label"}) {
      const int fd = openat(dir, f, O_WRONLY | O_CREAT, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, "1000", 4), 4);
      close(fd);
    }
    close(dir);
    ExpectOutput(t.Path(rel), "[]",
                 "open " + t.Path(chip) + "/temp1_input: file name too long");
  }
}

TEST(HostileTreeTest, LongAndNonUtf8Names) {
  TempTree t;
  const std::string attr(NAME_MAX - 6, 'X');  // temp1_ + 249 bytes: 255 in all
  t.File("class/hwmon/hwmon\xff/name", "N\xfe\n");
  t.File("class/hwmon/hwmon\xff/temp1_" + attr, "1000");
  t.File("class/hwmon/hwmon\xff/temp2_label", "Caf\xc3\xa9 \xc3");
  t.File("class/hwmon/hwmon\xff/temp2_\xff" "A", "2000");
  ExpectOutput(t.root(),
               "[" + Reading("N\\ufffd_" + std::string(NAME_MAX - 6, 'x'), "1") + " " +
                   Reading("N\\ufffd_caf\xc3\xa9\xef\xbf\xbd_\xef\xbf\xbd" "a", "2") + "]",
               "<nil>");
}

TEST(HostileTreeTest, TenThousandChips) {
  TempTree t;
  constexpr int kChips = 10000;
  std::vector<std::string> chips;
  for (int i = 0; i < kChips; ++i) {
    const std::string chip = "hwmon" + std::to_string(i);
    t.File("class/hwmon/" + chip + "/name", "c" + std::to_string(i));
    t.File("class/hwmon/" + chip + "/temp1_input", std::to_string(i * 1000));
    chips.push_back(chip);
  }
  std::sort(chips.begin(), chips.end());  // hwmon0, hwmon1, hwmon10, hwmon100, ...
  std::string line = "[";
  for (const std::string& chip : chips) {
    if (line.size() > 1) line += ' ';
    line += Reading("c" + chip.substr(5) + "_input", chip.substr(5));
  }
  ExpectOutput(t.root(), line + "]", "<nil>");
}

}  // namespace
