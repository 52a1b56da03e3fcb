// hwtemp on strange trees: links to themselves, odd files where a label,
// name or value should be, names at and over the system's limits, names in
// any bytes, and very many chips. Every run must end with exit status 0 and
// exactly the two lines expected.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/run_hwtemp.h"
#include "testing/temp_tree.h"

namespace {

using hostinfo::testing::ExpectOutput;
using hostinfo::testing::Reading;
using hostinfo::testing::RunHwtemp;
using hostinfo::testing::RunResult;
using hostinfo::testing::TempTree;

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
      {"dangling", "n_input"},   {"loop", "n_input"}, {"mem", "n__input"},  // opens, fails to read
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
    ExpectOutput(t.Path(rel), "[]", "open " + t.Path(chip) + "/temp1_input: file name too long");
  }
}

TEST(HostileTreeTest, LongAndNonUtf8Names) {
  TempTree t;
  const std::string attr(NAME_MAX - 6, 'X');  // temp1_ + 249 bytes: 255 in all
  t.File("class/hwmon/hwmon\xff/name", "N\xfe\n");
  t.File("class/hwmon/hwmon\xff/temp1_" + attr, "1000");
  t.File("class/hwmon/hwmon\xff/temp2_label", "Caf\xc3\xa9 \xc3");
  t.File(
      "class/hwmon/hwmon\xff/temp2_\xff"
      "A",
      "2000");
  ExpectOutput(t.root(),
               "[" + Reading("N\\ufffd_" + std::string(NAME_MAX - 6, 'x'), "1") + " " +
                   Reading("N\\ufffd_caf\xc3\xa9\xef\xbf\xbd_\xef\xbf\xbd"
                           "a",
                           "2") +
                   "]",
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

// A FIFO never holds the scan: without a writer it reads as empty, with a
// writer that writes nothing its read fails at once.
TEST(HostileTreeTest, FifosInEveryRole) {
  const struct {
    const char* file;
    bool writer;
    std::string line1;
    const char* line2;  // '%' stands for the FIFO's path
  } cases[] = {
      {"temp1_label", false, "[" + Reading("n__input", "1") + "]", "<nil>"},
      {"temp1_label", true, "[" + Reading("n__input", "1") + "]", "<nil>"},
      {"name", false, "[" + Reading("_input", "1") + "]", "<nil>"},
      {"name", true, "[]", "read %: resource temporarily unavailable"},
      {"temp1_input", false, "[]", "<nil>"},
      {"temp1_input", true, "[]", "read %: resource temporarily unavailable"},
  };
  for (const auto& c : cases) {
    TempTree t;
    const std::string chip = "class/hwmon/hwmon0/";
    for (const char* f : {"name", "temp1_input"}) {
      if (std::string(f) != c.file) t.File(chip + f, std::string(f) == "name" ? "n" : "1000");
    }
    t.Fifo(chip + c.file);
    const std::string path = t.Path(chip + c.file);
    // Open for reading and writing, a FIFO has a writer without blocking.
    const int writer = c.writer ? open(path.c_str(), O_RDWR | O_CLOEXEC) : -1;
    if (c.writer) {
      ASSERT_GE(writer, 0);
    }
    std::string line2 = c.line2;
    if (line2.find('%') != std::string::npos) line2.replace(line2.find('%'), 1, path);
    SCOPED_TRACE(std::string(c.file) + (c.writer ? " with a writer" : ""));
    ExpectOutput(t.root(), c.line1, line2);
    if (writer >= 0) close(writer);
  }
}

// With the root at the end of 40 links, a link in the file part is one too
// many, as for an open of the whole path.
TEST(HostileTreeTest, LinkInTheFilePartCountsTowardTheLinkLimit) {
  const struct {
    const char* link;  // the file that is a link, to "target"
    std::string line1;
    const char* line2;
  } cases[] = {
      {"temp1_input", "[]", "open %/temp1_input: too many levels of symbolic links"},
      {"name", "[]", "open %/name: too many levels of symbolic links"},
      {"temp1_label", "[" + Reading("n_input", "1") + "]", "<nil>"},
  };
  for (const auto& c : cases) {
    TempTree t;
    const std::string chip = "real/class/hwmon/hwmon0";
    t.File(chip + "/name", "n");
    t.File(chip + "/temp1_input", "1000");
    t.File(chip + "/temp1_label", "x");
    t.File(chip + "/target", std::string(c.link) == "name" ? "n" : "1000");
    std::filesystem::remove(t.Path(chip + "/" + c.link));
    t.Link(chip + "/" + c.link, "target");
    for (int i = 1; i <= 40; ++i) {
      t.Link("l" + std::to_string(i), i == 40 ? "real" : "l" + std::to_string(i + 1));
    }
    std::string line2 = c.line2;
    if (line2.find('%') != std::string::npos) {
      line2.replace(line2.find('%'), 1, t.Path("l1/class/hwmon/hwmon0"));
    }
    SCOPED_TRACE(c.link);
    ExpectOutput(t.Path("l1"), c.line1, line2);
    // One link fewer in the directory part, and the file is read.
    if (std::string(c.link) == "temp1_input") {
      ExpectOutput(t.Path("l2"), "[" + Reading("n_x_input", "1") + "]", "<nil>");
    }
  }
}

// '?' may take an invalid byte inside a character: "s*?*\xAC" matches
// "s\xE2\x82\xAC" with the first '*' taking E2 and '?' taking 82.
TEST(HostileTreeTest, RootPatternMatchedByItsDefinition) {
  TempTree t;
  t.File("s\xE2\x82\xAC/class/hwmon/hwmon0/name", "n");
  t.File("s\xE2\x82\xAC/class/hwmon/hwmon0/temp1_input", "1000");
  ExpectOutput(t.Path("s*?*\xAC"), "[" + Reading("n_input", "1") + "]", "<nil>");
}

// One descriptor beyond standard input, output and error is enough.
TEST(HostileTreeTest, OneFreeDescriptorIsEnough) {
  TempTree t;
  std::string line = "[";
  for (int i = 0; i < 3; ++i) {
    const std::string chip = "class/hwmon/hwmon" + std::to_string(i) + "/";
    t.File(chip + "name", "c" + std::to_string(i));
    t.File(chip + "temp1_label", "L");
    t.File(chip + "temp1_input", "1000");
    if (i > 0) line += ' ';
    line += Reading("c" + std::to_string(i) + "_l_input", "1");
  }
  hostinfo::testing::RunOptions options;
  options.host_sys = t.root().c_str();
#ifdef HWTEMP_SANITIZED
  // The sanitizers' runtime checks memory through a pipe of its own.
  options.max_files = 4 + 2;
#else
  options.max_files = 4;
#endif
  const hostinfo::testing::RunWithResult run = hostinfo::testing::RunHwtempWith(options);
  EXPECT_TRUE(run.exited_zero()) << run.status << " " << run.err;
  EXPECT_EQ(run.out, line + "]\n<nil>\n");
}

}  // namespace
