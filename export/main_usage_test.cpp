// End-to-end tests of what hwtemp-export says when it is asked for
// something it cannot give or finds less than asked for: usage errors, the
// root it reads, and notices on standard error.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/run_export.h"
#include "testing/run_program.h"
#include "testing/temp_tree.h"

namespace {

using hostinfo::testing::ProgramResult;
using hostinfo::testing::RunExport;
using hostinfo::testing::TempTree;

// The readings of a JSON run, which hold no times.
std::string Readings(const ProgramResult& run) {
  const size_t begin = run.out.find("\"readings\":"), end = run.out.find(",\"chips\":");
  return begin < end && end != std::string::npos ? run.out.substr(begin, end - begin) : run.out;
}

// A chip with a sensor: "name" is its name file's text.
void Chip(const TempTree& t, const std::string& dir, const std::string& name) {
  t.File(dir + "/class/hwmon/hwmon0/name", name + "\n");
  t.File(dir + "/class/hwmon/hwmon0/temp1_input", "42000\n");
}

TEST(HwtempExportUsageTest, MistakenFiltersAreUsageErrors) {
  const std::string bad = "syntax error in pattern (a \\ before *, ?, [ or \\ makes it literal):";
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--include-chips", "["}, "option '--include-chips': " + bad + " '['"},
      {{"--exclude-chips=[abc"}, "option '--exclude-chips': " + bad + " '[abc'"},
      {{"--include-chips", std::string(100000, '?')},
       "option '--include-chips': a pattern of more than 1024 bytes"},
      {{"--include-chips", ""}, "option '--include-chips': an empty pattern: ''"},
      {{"--classes", "temp", "--attributes", "INPUT"},
       "option '--attributes': 'INPUT' is no temperature attribute"},
      {{"--classes", "temp", "--attributes", "temp1_input"},
       "option '--attributes': 'temp1_input' is no temperature attribute"},
      {{"--attributes", "INPUT"}, "option '--attributes': 'INPUT' is no attribute of any class"},
      {{"--classes", "fans"}, "option '--classes': 'fans' is no class (those are temp, fan, "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const ProgramResult run = RunExport(c.args);
    EXPECT_TRUE(run.exited(2)) << run.status;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("hwtemp-export: " + c.error, 0), 0u) << run.err;
  }
  const ProgramResult help = RunExport({"-h"});
  EXPECT_TRUE(help.exited(0));
  EXPECT_EQ(help.out, RunExport({"--help"}).out);
}

// Without --root, HOST_SYS is a search pattern, as hwtemp reads it: one
// directory that it names is read; none, several or a malformed pattern is
// an error.
TEST(HwtempExportUsageTest, HostSysIsReadAsHwtempReadsIt) {
  {
    const hostinfo::testing::InDirectory in(HWTEMP_SOURCE_DIR);
    const ProgramResult literal =
        RunExport({"--format=json", "--root", "testdata/node-exporter/sys"});
    const ProgramResult pattern =
        RunExport({"--format=json"}, {{"HOST_SYS", "testdata/node-exporter/sy?"}});
    EXPECT_TRUE(pattern.exited(0)) << pattern.status << pattern.err;
    EXPECT_NE(Readings(literal).find("\"chip\":\"platform_coretemp_0\""), std::string::npos);
    EXPECT_EQ(Readings(pattern), Readings(literal));
    // --root is literal: the same pattern names no directory there.
    const ProgramResult as_root = RunExport({"--root", "testdata/node-exporter/sy?"});
    EXPECT_TRUE(as_root.exited(1));
    EXPECT_EQ(as_root.err,
              "hwtemp-export: root testdata/node-exporter/sy?: no such file or directory\n");
  }
  TempTree t;
  Chip(t, "[1]", "bracket");
  Chip(t, "a1", "a");
  Chip(t, "a2", "a");
  t.File("file", "x");
  const struct {
    std::string host_sys, err;  // err: empty when it reads `want`'s chip
    std::string want;
  } cases[] = {
      {t.Path("\\[1\\]"), "", "bracket"},
      {t.Path("[[]1]"), "", "bracket"},
      {t.Path("a[1]"), "", "a"},
      {t.Path("a?"),
       "names 2 directories (" + t.Path("a1") + ", " + t.Path("a2") + "); give one with --root",
       ""},
      {t.Path("b?"), "no such file or directory", ""},
      {t.Path("fil?"), "not a directory", ""},
      {t.Path("[1"), "syntax error in pattern (a \\ before *, ?, [ or \\ makes it literal)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host_sys);
    const ProgramResult run = RunExport({"--format=json"}, {{"HOST_SYS", c.host_sys}});
    if (c.err.empty()) {
      EXPECT_TRUE(run.exited(0)) << run.status << run.err;
      EXPECT_NE(run.out.find("\"chip_name\":\"" + c.want + "\""), std::string::npos) << run.out;
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_TRUE(run.exited(1)) << run.status;
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "hwtemp-export: HOST_SYS " + c.host_sys + ": " + c.err + "\n");
    }
  }
}

// A root with nothing to read: the output of an empty tree and status 0,
// and one line on standard error, however the root was named.
TEST(HwtempExportUsageTest, ARootWithNothingToReadIsTold) {
  TempTree t;
  t.Dir("empty");
  t.Dir("no-chips/class/hwmon");
  t.Link("class-only/class/hwmon/hwmon0", "../../devices/platform/coretemp.0/hwmon/hwmon0");
  t.File("fans-only/class/hwmon/hwmon0/fan1_input", "1200");
  const std::string empty_output = RunExport({"--format=collectd", "--root", t.Path("empty")}).out;
  const struct {
    const char* dir;
    const char* err;                   // nullptr: nothing
    std::vector<std::string> classes;  // the options that choose them
  } cases[] = {
      {"empty", "no class/hwmon directory", {}},
      {"no-chips", "no chip in class/hwmon", {}},
      {"class-only", "every chip link is dangling", {}},
      // Temperatures alone: nothing of theirs, and nothing to say.
      {"fans-only", nullptr, {"--classes", "temp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    const std::string root = t.Path(c.dir);
    std::vector<std::string> args = c.classes;
    args.push_back("--format=collectd");
    const std::vector<std::string> with_root = {"--root", root};
    std::vector<std::string> by_option_args = args;
    by_option_args.insert(by_option_args.end(), with_root.begin(), with_root.end());
    const ProgramResult by_option = RunExport(by_option_args);
    const ProgramResult by_env = RunExport(args, {{"HOST_SYS", root}});
    EXPECT_TRUE(by_option.exited(0)) << by_option.status;
    EXPECT_TRUE(by_env.exited(0)) << by_env.status;
    if (c.dir != std::string("class-only")) {  // its chip is reported
      EXPECT_EQ(by_option.out, empty_output);
      EXPECT_EQ(by_env.out, empty_output);
    }
    // The dangling link's chip fails, and says so first.
    const std::string chip_err =
        c.dir == std::string("class-only")
            ? "hwtemp-export: open " + root + "/class/hwmon/hwmon0: no such file or directory\n"
            : "";
    EXPECT_EQ(by_option.err,
              c.err ? chip_err + "hwtemp-export: root " + root + ": " + c.err + "\n" : "");
    EXPECT_EQ(by_env.err,
              c.err ? chip_err + "hwtemp-export: HOST_SYS " + root + ": " + c.err + "\n" : "");
  }
  // Of every class, the fan is read: its chip has no name file, and keeps
  // it.
  const ProgramResult fans = RunExport({"--format=collectd", "--root", t.Path("fans-only")});
  EXPECT_NE(fans.out.find("/hwtemp-hwmon0/fanspeed-fan1_input\" interval=10 N:1200\n"),
            std::string::npos)
      << fans.out;
  // And /sys, when neither names a root.
  std::error_code ec;
  if (!std::filesystem::is_directory("/sys/class/hwmon", ec)) {
    EXPECT_EQ(RunExport({}).err, "hwtemp-export: root /sys: no class/hwmon directory\n");
  }
}

TEST(HwtempExportUsageTest, AFilterThatMatchesNoChipIsTold) {
  TempTree t;
  t.Link("class/hwmon/hwmon0", "../../devices/platform/coretemp.0/hwmon/hwmon0");
  t.Link("devices/platform/coretemp.0/hwmon/hwmon0/device", "../../../coretemp.0");
  t.File("devices/platform/coretemp.0/hwmon/hwmon0/name", "coretemp\n");
  t.File("devices/platform/coretemp.0/hwmon/hwmon0/temp1_input", "45000\n");
  t.File("class/hwmon/hwmon1/name", "acpitz\n");
  t.File("class/hwmon/hwmon1/temp1_input", "27800\n");
  const struct {
    std::vector<std::string> filters;
    std::string err;
  } cases[] = {
      {{"--include-chips", "platform_*", "--exclude-chips", "acpi*"}, ""},
      {{"--include-chips", "coretemp"}, ""},  // by its name file
      {{"--include-chips", "nvme*"}, "hwtemp-export: --include-chips 'nvme*' matches no chip\n"},
      {{"--exclude-chips", "Acpitz", "--include-chips", "acpitz"},
       "hwtemp-export: --exclude-chips 'Acpitz' matches no chip\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    std::vector<std::string> args{"--root", t.root()};
    args.insert(args.end(), c.filters.begin(), c.filters.end());
    const ProgramResult run = RunExport(args);
    EXPECT_TRUE(run.exited(0)) << run.status;
    EXPECT_EQ(run.err, c.err);
  }
}

}  // namespace
