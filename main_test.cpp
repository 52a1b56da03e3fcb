// End-to-end tests: run the built hwtemp on made-up trees and compare both
// output lines byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "testing/run_hwtemp.h"
#include "testing/temp_tree.h"

namespace {

using hostinfo::testing::TempTree;

using hostinfo::testing::ExpectOutput;
using hostinfo::testing::Reading;
using hostinfo::testing::ReadText;
using hostinfo::testing::RunHwtemp;
using hostinfo::testing::RunResult;

TEST(HwtempTest, NothingToReport) {
  TempTree t;
  ExpectOutput(t.root(), "[]", "<nil>");
  t.Dir("class/hwmon/hwmon0");
  t.File("class/hwmon/hwmon0/name", "x");
  t.File("class/hwmon/hwmon0/fan1_input", "1000");
  ExpectOutput(t.root(), "[]", "<nil>");
  ExpectOutput(t.Path("missing"), "[]", "<nil>");
}

TEST(HwtempTest, AcpitzExample) {
  TempTree t;
  t.File("class/hwmon/hwmon0/name", "acpitz\n");
  t.File("class/hwmon/hwmon0/temp1_crit", "105000\n");
  t.File("class/hwmon/hwmon0/temp1_input", "27800\n");
  ExpectOutput(t.root(),
               R"([{"sensorKey":"acpitz_crit","sensorTemperature":105} )"
               R"({"sensorKey":"acpitz_input","sensorTemperature":27.8}])",
               "<nil>");
}

TEST(HwtempTest, RelativeRootResolvesAgainstTheWorkingDirectory) {
  TempTree t;
  t.File("hostsys/class/hwmon/hwmon0/name", "acpitz\n");
  t.File("hostsys/class/hwmon/hwmon0/temp1_input", "27800\n");
  t.File("hostsys/class/hwmon/hwmon1/temp1_input", "1");
  const RunResult run = RunHwtemp("hostsys", t.root().c_str());
  EXPECT_EQ(run.out,
            "[{\"sensorKey\":\"acpitz_input\",\"sensorTemperature\":27.8}]\n"
            "open hostsys/class/hwmon/hwmon1/name: no such file or directory\n");
}

TEST(HwtempTest, ReadingsWithoutTextFormKeepTheirPlace) {
  const struct {
    std::vector<std::pair<const char*, const char*>> values;
    const char* line1;
  } cases[] = {
      {{{"temp1_input", "nan"}}, "[]"},
      {{{"temp1_crit", "Infinity"}, {"temp1_input", "1000"}},
       R"([ {"sensorKey":"c_input","sensorTemperature":1}])"},
      {{{"temp1_crit", "1000"}, {"temp1_input", "-inf"}},
       R"([{"sensorKey":"c_crit","sensorTemperature":1} ])"},
      {{{"temp1_crit", "1000"}, {"temp1_input", "nan"}, {"temp1_max", "2000"}},
       R"([{"sensorKey":"c_crit","sensorTemperature":1}  {"sensorKey":"c_max","sensorTemperature":2}])"},
  };
  for (const auto& c : cases) {
    TempTree t;
    t.File("class/hwmon/hwmon0/name", "c");
    for (const auto& [file, value] : c.values)
      t.File(std::string("class/hwmon/hwmon0/") + file, value);
    ExpectOutput(t.root(), c.line1, "<nil>");
  }
}

// Every way a name or value file can fail to read, and where the scan stops.
TEST(HwtempTest, ReadFailuresEndTheScanWithTheirMessage) {
  const std::string good = R"({"sensorKey":"a_input","sensorTemperature":1})";
  const struct {
    const char* what;
    const char* file;    // in hwmon1, which has a name file unless it is the one
    const char* target;  // link target; nullptr: a directory
    const char* message;
  } cases[] = {
      {"missing name", "name", "", "open %/name: no such file or directory"},
      {"name is a directory", "name", nullptr, "read %/name: is a directory"},
      {"name link dangles", "name", "nowhere", "open %/name: no such file or directory"},
      {"name link loops", "name", "name", "open %/name: too many levels of symbolic links"},
      {"name fails on read", "name", "/proc/self/mem", "read %/name: input/output error"},
      {"name never ends", "name", "/dev/zero", "read %/name: file too large"},
      {"value is a directory", "temp1_input", nullptr, "read %/temp1_input: is a directory"},
      {"value link loops", "temp1_input", "temp1_input",
       "open %/temp1_input: too many levels of symbolic links"},
      {"value fails on read", "temp1_input", "/proc/self/mem",
       "read %/temp1_input: input/output error"},
      {"value never ends", "temp1_input", "/dev/zero", "read %/temp1_input: file too large"},
  };
  for (const auto& c : cases) {
    TempTree t;
    t.File("class/hwmon/hwmon0/name", "a");
    t.File("class/hwmon/hwmon0/temp1_input", "1000");
    t.File("class/hwmon/hwmon2/name", "c");
    t.File("class/hwmon/hwmon2/temp1_input", "3000");
    const std::string chip = "class/hwmon/hwmon1";
    t.File(chip + "/temp1_crit", "2000");  // sorts before temp1_input
    if (std::string(c.file) != "temp1_input") t.File(chip + "/temp1_input", "2000");
    if (std::string(c.file) != "name") t.File(chip + "/name", "b");
    const std::string path = chip + "/" + c.file;
    if (c.target == nullptr) {
      t.Dir(path);
    } else if (*c.target != '\0') {
      t.Link(path, c.target);
    }
    std::string message = c.message;
    message.replace(message.find('%'), 1, t.Path(chip));
    // A failing name stops at hwmon1's first file, a failing value after its
    // crit reading.
    const bool name_fails = std::string(c.file) == "name";
    const std::string line1 =
        "[" + good + (name_fails ? "" : R"( {"sensorKey":"b_crit","sensorTemperature":2})") + "]";
    SCOPED_TRACE(c.what);
    ExpectOutput(t.root(), line1, message);
  }
}

TEST(HwtempTest, MalformedPatternInTheRoot) {
  TempTree t;
  t.File("r[/class/hwmon/hwmon0/name", "n");
  t.File("r[/class/hwmon/hwmon0/temp1_input", "1000");
  ExpectOutput(t.Path("r["), "[]", "syntax error in pattern");
  ExpectOutput(t.Path("r\\["), R"([{"sensorKey":"n_input","sensorTemperature":1}])", "<nil>");
}

// A HOST_SYS that names no sysfs tree: standard output and the status are
// those of a tree without sensors (or of the malformed pattern), and one
// line on standard error tells what is wrong; a right root says nothing.
TEST(HwtempTest, MisconfiguredRootIsToldOnStandardError) {
  TempTree t;
  t.File("passwd", "root:x:0:0:root:/root:/bin/sh\n");
  t.Dir("etc/ssl");
  // A copy of only class/: the chip links point into the missing devices/.
  t.Link("class-only/class/hwmon/hwmon0", "../../devices/platform/coretemp.0/hwmon/hwmon0");
  t.Link("class-only/class/hwmon/hwmon1", "../../devices/pci0000:00/0000:00:1d.0/hwmon/hwmon1");
  t.Dir("no-chips/class/hwmon");
  t.File("fans-only/class/hwmon/hwmon0/fan1_input", "1200");
  t.File("good/class/hwmon/hwmon0/name", "n");
  t.File("good/class/hwmon/hwmon0/temp1_input", "1000");
  const std::string none = "[]\n<nil>\n";
  const struct {
    const char* what;
    std::string root;
    std::string out;
    const char* err;  // after "hwtemp: HOST_SYS ROOT: "; nullptr: nothing on standard error
  } cases[] = {
      {"nonexistent", t.Path("missing"), none, "no such file or directory"},
      {"a file", t.Path("passwd"), none, "not a directory"},
      {"no class/hwmon", t.Path("etc"), none, "no class/hwmon directory"},
      {"only class/", t.Path("class-only"), none, "every chip link is dangling"},
      {"a pattern that matches nothing", t.Path("miss*"), none, "no such file or directory"},
      {"malformed pattern", t.Path("pass[wd"), "[]\nsyntax error in pattern\n",
       "syntax error in pattern (a \\ before *, ?, [ or \\ makes it literal)"},
      {"no chip", t.Path("no-chips"), none, "no chip in class/hwmon"},
      {"a chip without temperatures", t.Path("fans-only"), none, nullptr},
      {"a pattern that matches a tree", t.Path("go?d"),
       "[" + Reading("n_input", "1") + "]\n<nil>\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    hostinfo::testing::RunOptions options;
    options.host_sys = c.root.c_str();
    const hostinfo::testing::RunWithResult run = hostinfo::testing::RunHwtempWith(options);
    EXPECT_TRUE(run.exited_zero()) << run.status;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err ? "hwtemp: HOST_SYS " + c.root + ": " + c.err + "\n" : "");
  }
}

// Without HOST_SYS the root is /sys, and what is wrong with it is told the
// same way, as in a virtual machine without chips.
TEST(HwtempTest, MisconfiguredSysIsToldOnStandardError) {
  std::error_code ec;
  std::optional<std::string> problem;
  if (!std::filesystem::is_directory("/sys/class/hwmon", ec)) {
    problem = "no class/hwmon directory";
  } else if (std::filesystem::is_empty("/sys/class/hwmon", ec)) {
    problem = "no chip in class/hwmon";
  } else {
    GTEST_SKIP() << "this machine has chips in /sys/class/hwmon";
  }
  for (const char* host_sys : {static_cast<const char*>(nullptr), ""}) {
    hostinfo::testing::RunOptions options;
    options.host_sys = host_sys;
    const hostinfo::testing::RunWithResult run = hostinfo::testing::RunHwtempWith(options);
    EXPECT_TRUE(run.exited_zero()) << run.status;
    EXPECT_EQ(run.err, problem ? "hwtemp: /sys: " + *problem + "\n" : "");
  }
}

TEST(HwtempTest, CoretempExampleWithEscapes) {
  TempTree t;
  const std::string chip = "class/hwmon/hwmon3";
  t.File(chip + "/name", "coretemp\n");
  t.File(chip + "/temp1_label", "Package id 0\n");
  t.File(chip + "/temp1_input", "45000\n");
  t.File(chip + "/temp2_label", "Core\t<0>\n");
  t.File(chip + "/temp2_input", "-5000\n");
  t.File(chip + "/temp3_input", "N/A\n");
  ExpectOutput(t.root(),
               R"([{"sensorKey":"coretemp_packageid0_input","sensorTemperature":45} )"
               R"({"sensorKey":"coretemp_core\t\u003c0\u003e_input","sensorTemperature":-5}])",
               "<nil>");
}

// A real machine's tree (see testdata/README.md). Its hwmon4 has no name
// file, so the scan ends there with the readings of hwmon0, hwmon1 and
// hwmon10; the expected lines were worked out from the tree's files.
TEST(HwtempTest, RealMachineTree) {
  const std::string data = HWTEMP_SOURCE_DIR "/testdata/node-exporter";
  const std::string root = data + "/sys";
  const std::string want = ReadText(data + "/expected.txt");
  ASSERT_FALSE(want.empty());
  const std::string line2 = "open " + root + "/class/hwmon/hwmon4/name: no such file or directory";
  const RunResult run = RunHwtemp(root.c_str());
  EXPECT_EQ(run.out, want + line2 + "\n");
}

// The same tree with a name given to hwmon4 goes on to the end: hwmon4's
// two "foosensor" sensors, then the single sensors of hwmon8 and hwmon9
// (hwmon5, hwmon6 and hwmon7 hold no temperature file).
TEST(HwtempTest, RealMachineTreeToTheEnd) {
  namespace fs = std::filesystem;
  TempTree t;
  fs::copy(HWTEMP_SOURCE_DIR "/testdata/node-exporter/sys", t.Path("sys"),
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  t.File("sys/class/hwmon/hwmon4/name", "foo\n");
  std::string want = ReadText(HWTEMP_SOURCE_DIR "/testdata/node-exporter/expected.txt");
  ASSERT_GT(want.size(), 2u);
  want.resize(want.size() - 2);  // "]\n"
  want += R"( {"sensorKey":"foo_foosensor_crit","sensorTemperature":100})"
          R"( {"sensorKey":"foo_foosensor_critalarm","sensorTemperature":0})"
          R"( {"sensorKey":"foo_foosensor_input","sensorTemperature":55})"
          R"( {"sensorKey":"foo_foosensor_max","sensorTemperature":100})"
          R"( {"sensorKey":"foo_foosensor_crit","sensorTemperature":100})"
          R"( {"sensorKey":"foo_foosensor_critalarm","sensorTemperature":0})"
          R"( {"sensorKey":"foo_foosensor_input","sensorTemperature":54})"
          R"( {"sensorKey":"foo_foosensor_max","sensorTemperature":100})"
          R"( {"sensorKey":"mt7996_phy0_0_input","sensorTemperature":55})"
          R"( {"sensorKey":"mt7996_phy0_1_input","sensorTemperature":56}])";
  ExpectOutput(t.Path("sys"), want, "<nil>");
}

// The bundled example tree and its documented output.
TEST(HwtempTest, ExampleTree) {
  const std::string dir = HWTEMP_SOURCE_DIR "/examples";
  const RunResult run = RunHwtemp((dir + "/desktop-sys").c_str());
  EXPECT_EQ(run.out, ReadText(dir + "/desktop-sys.out"));
}

// A report that cannot be written is a failure: one line on standard error,
// status 1, and nothing more written.
TEST(HwtempTest, FailedWriteIsReportedAndExitsOne) {
  TempTree t;
  t.File("class/hwmon/hwmon0/name", "n");
  t.File("class/hwmon/hwmon0/temp1_input", "1000");
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const struct {
    const char* what;
    int stdout_fd;
    const char* err;
  } cases[] = {
      {"full device", full, "hwtemp: write error: no space left on device\n"},
      {"closed", -2, "hwtemp: write error: bad file descriptor\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    hostinfo::testing::RunOptions options;
    options.host_sys = t.root().c_str();
    options.stdout_fd = c.stdout_fd;
    const hostinfo::testing::RunWithResult run = hostinfo::testing::RunHwtempWith(options);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << run.status;
    EXPECT_EQ(run.err, c.err);
  }
  close(full);
  // The scan's own failure is still no failure of the command.
  t.File("class/hwmon/hwmon1/temp1_input", "1000");
  hostinfo::testing::RunOptions options;
  options.host_sys = t.root().c_str();
  const hostinfo::testing::RunWithResult run = hostinfo::testing::RunHwtempWith(options);
  EXPECT_TRUE(run.exited_zero());
  EXPECT_EQ(run.err, "");
}

// A closed pipe ends hwtemp by SIGPIPE, whatever action it inherited for
// the signal, and with nothing on standard error.
TEST(HwtempTest, BrokenPipeEndsTheProcessBySignal) {
  TempTree t;
  t.File("class/hwmon/hwmon0/name", "n");
  t.File("class/hwmon/hwmon0/temp1_input", "1000");
  for (const bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE default");
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    close(fds[0]);
    hostinfo::testing::RunOptions options;
    options.host_sys = t.root().c_str();
    options.stdout_fd = fds[1];
    options.ignore_sigpipe = ignored;
    const hostinfo::testing::RunWithResult run = hostinfo::testing::RunHwtempWith(options);
    close(fds[1]);
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGPIPE) << run.status;
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace
