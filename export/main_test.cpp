// End-to-end tests: run the built hwtemp-export on trees made for each test
// and compare its output, standard error and exit status byte for byte. The
// times in the output (the scan's timestamp, each chip's seconds) stand as
// "@".
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "testing/run_export.h"
#include "testing/run_program.h"
#include "testing/temp_tree.h"

namespace {

using hostinfo::testing::ProgramOptions;
using hostinfo::testing::ProgramResult;
using hostinfo::testing::ReadText;
using hostinfo::testing::RunExport;
using hostinfo::testing::RunProgram;
using hostinfo::testing::TempTree;

// The output with its times replaced by "@": the values of the lines
// hwtemp_chip_scan_seconds{...}, hwtemp_scan_timestamp_seconds and
// .../duration-scan" ..., and the numbers after "timestamp": and "seconds":.
std::string Timeless(const std::string& out) {
  std::string s;
  size_t begin = 0;
  while (begin < out.size()) {
    // The last line may have no newline: `find` then gives npos, `min` makes that the end of the
    // text, and the newline below is left out, so all but the times is kept byte for byte.
    const size_t end = std::min(out.find('\n', begin), out.size());
    std::string line = out.substr(begin, end - begin);
    // The "# HELP" and "# TYPE" lines of the same metrics begin with "# ", so the test at position
    // 0 passes them by and their text is still compared.
    if (line.rfind("hwtemp_chip_scan_seconds{", 0) == 0 ||
        line.rfind("hwtemp_scan_timestamp_seconds ", 0) == 0) {
      // The value is what follows the last space: `hwtemp_chip_scan_seconds{chip="acpitz"} 0.02`
      // becomes `hwtemp_chip_scan_seconds{chip="acpitz"} @`. Searching from the end keeps a space
      // inside a label value from being taken for it.
      line.replace(line.rfind(' ') + 1, std::string::npos, "@");
    } else if (line.find("/duration-scan\" ") != std::string::npos) {
      // A PUTVAL line ends in `N:` and the value, so the last colon is the one before the number:
      // `interval=2.5 N:0.02` becomes `interval=2.5 N:@`, with the interval still compared.
      line.replace(line.rfind(':') + 1, std::string::npos, "@");
    }
    for (const std::string key : {"\"timestamp\":", "\"seconds\":"}) {
      // The JSON output is a single line with one "seconds" for each chip, so the search goes on
      // after a hit instead of stopping at the first.
      for (size_t at = line.find(key); at != std::string::npos; at = line.find(key, at + 1)) {
        const size_t number = at + key.size();
        // The set holds what a number may be written with, an exponent such as 1e-05 included. The
        // comma after the number ends it: `"seconds":0.02,"outcome"` becomes
        // `"seconds":@,"outcome"`.
        const size_t after = line.find_first_not_of("-+.0123456789e", number);
        line.replace(number, after - number, "@");
      }
    }
    s += line;
    if (end < out.size()) s.push_back('\n');
    // After a last line without a newline this is one past the size, which ends the loop as well.
    begin = end + 1;
  }
  return s;
}

// Two chips: a coretemp with a device link, labels, a threshold and an
// alarm; an acpitz without a device link, whose temp2_input is a
// directory, which cannot be read, and whose temp1_max holds no number.
void TwoChips(const TempTree& t) {
  const std::string chip = "devices/platform/coretemp.0/hwmon/hwmon0/";
  // The target is relative to class/hwmon, so "../../" leads back to the root of the tree.
  // `substr` drops the slash at the end of `chip`, which is there for the file names below.
  t.Link("class/hwmon/hwmon0", "../../" + chip.substr(0, chip.size() - 1));
  // Three steps up from hwmon0 is devices/platform, so the link names devices/platform/coretemp.0.
  // That path is what the expected chip name platform_coretemp_0 and the JSON "device" stand for;
  // acpitz has no such link and goes by its `name` file.
  t.Link(chip + "device", "../../../coretemp.0");
  t.File(chip + "name", "coretemp\n");
  t.File(chip + "temp1_label", "Package id 0\n");
  // The files hold thousandths of a degree: 45000 is expected as 45, and 43500 below as 43.5,
  // which shows that the fraction is kept.
  t.File(chip + "temp1_input", "45000\n");
  t.File(chip + "temp1_crit", "100000\n");
  t.File(chip + "temp1_crit_alarm", "0\n");
  // The quotes in the label make the Prometheus and JSON tests show that label values are escaped.
  t.File(chip + "temp2_label", "Core \"0\"\n");
  t.File(chip + "temp2_input", "43500\n");
  t.File("class/hwmon/hwmon1/name", "acpitz\n");
  t.File("class/hwmon/hwmon1/temp1_input", "27800\n");
  // A threshold without a number is left out and is not an error: no output has a "max" reading,
  // and the one error counted is that of temp2_input.
  t.File("class/hwmon/hwmon1/temp1_max", "N/A\n");
  // Reading a directory fails for root too, whom permission bits would not stop, so the error
  // comes whoever runs the tests.
  t.Dir("class/hwmon/hwmon1/temp2_input");
}

const char* const kTwoChipsPrometheus =
    R"(# HELP hwtemp_temp_celsius Temperature of a hwmon temp<i>_input file, in degrees Celsius.
# TYPE hwtemp_temp_celsius gauge
hwtemp_temp_celsius{chip="platform_coretemp_0",chip_name="coretemp",sensor="temp1",label="Package id 0"} 45
hwtemp_temp_celsius{chip="platform_coretemp_0",chip_name="coretemp",sensor="temp2",label="Core \"0\""} 43.5
hwtemp_temp_celsius{chip="acpitz",chip_name="acpitz",sensor="temp1",label=""} 27.8
# HELP hwtemp_temp_crit_celsius Temperature of a hwmon temp<i>_crit file, in degrees Celsius.
# TYPE hwtemp_temp_crit_celsius gauge
hwtemp_temp_crit_celsius{chip="platform_coretemp_0",chip_name="coretemp",sensor="temp1",label="Package id 0"} 100
# HELP hwtemp_temp_crit_alarm Flag of a hwmon temp<i>_crit_alarm file: 1 raised, 0 clear.
# TYPE hwtemp_temp_crit_alarm gauge
hwtemp_temp_crit_alarm{chip="platform_coretemp_0",chip_name="coretemp",sensor="temp1",label="Package id 0"} 0
# HELP hwtemp_chip_scan_seconds Time taken to read the chip, in seconds.
# TYPE hwtemp_chip_scan_seconds gauge
hwtemp_chip_scan_seconds{chip="platform_coretemp_0"} @
hwtemp_chip_scan_seconds{chip="acpitz"} @
# HELP hwtemp_chip_scan_success 1 when every file of the chip was read, 0 when one failed or the chip timed out.
# TYPE hwtemp_chip_scan_success gauge
hwtemp_chip_scan_success{chip="platform_coretemp_0"} 1
hwtemp_chip_scan_success{chip="acpitz"} 0
# HELP hwtemp_chip_outcome How the reading of the chip ended: 1 for its outcome, 0 for the others.
# TYPE hwtemp_chip_outcome gauge
hwtemp_chip_outcome{chip="platform_coretemp_0",outcome="read"} 1
hwtemp_chip_outcome{chip="platform_coretemp_0",outcome="failed"} 0
hwtemp_chip_outcome{chip="platform_coretemp_0",outcome="timed_out"} 0
hwtemp_chip_outcome{chip="platform_coretemp_0",outcome="asleep"} 0
hwtemp_chip_outcome{chip="acpitz",outcome="read"} 0
hwtemp_chip_outcome{chip="acpitz",outcome="failed"} 1
hwtemp_chip_outcome{chip="acpitz",outcome="timed_out"} 0
hwtemp_chip_outcome{chip="acpitz",outcome="asleep"} 0
# HELP hwtemp_chips Chips found, less those left out by the chip patterns; asleep ones count.
# TYPE hwtemp_chips gauge
hwtemp_chips 2
# HELP hwtemp_scan_timestamp_seconds When the scan began, in seconds since the Unix epoch.
# TYPE hwtemp_scan_timestamp_seconds gauge
hwtemp_scan_timestamp_seconds @
# HELP hwtemp_scan_errors Files that could not be read in the scan, and chips that timed out.
# TYPE hwtemp_scan_errors gauge
hwtemp_scan_errors 1
# HELP hwtemp_chip_info What the chip is, always 1: its name, device, driver, bus or class, PCI IDs and NVMe model and firmware, each where known.
# TYPE hwtemp_chip_info gauge
hwtemp_chip_info{chip="platform_coretemp_0",chip_name="coretemp",device="devices/platform/coretemp.0",driver="",subsystem="",pci_vendor="",pci_device="",pci_subsystem_vendor="",pci_subsystem_device="",model="",firmware=""} 1
hwtemp_chip_info{chip="acpitz",chip_name="acpitz",device="",driver="",subsystem="",pci_vendor="",pci_device="",pci_subsystem_vendor="",pci_subsystem_device="",model="",firmware=""} 1
)";

TEST(HwtempExportTest, PrometheusByDefault) {
  TempTree t;
  TwoChips(t);
  const ProgramResult run = RunExport({"--root", t.root()});
  // One unreadable file does not fail the run: the rest is written with status 0, and the failure
  // shows on standard error, in the chip's success of 0 and in the count of errors.
  EXPECT_TRUE(run.exited(0)) << run.status << run.err;
  EXPECT_EQ(Timeless(run.out), kTwoChipsPrometheus);
  EXPECT_EQ(run.err, "hwtemp-export: read " + t.root() +
                         "/class/hwmon/hwmon1/temp2_input: is a directory\n");
}

TEST(HwtempExportTest, Json) {
  TempTree t;
  TwoChips(t);
  const ProgramResult run = RunExport({"--format=json", "--root", t.root()});
  EXPECT_TRUE(run.exited(0)) << run.status << run.err;
  // The paths in the output go through the class/hwmon links and not the directories under devices
  // they lead to. They hold the root of this run's tree, so the expected text is put together here
  // instead of being a constant.
  const std::string c0 = t.root() + "/class/hwmon/hwmon0/", c1 = t.root() + "/class/hwmon/hwmon1/";
  const std::string core = R"({"chip":"platform_coretemp_0","chip_name":"coretemp",)";
  // Unlike the Prometheus text, readings stand chip by chip and sensor by sensor, with crit and
  // crit_alarm before input. A missing label is null here, not empty, and the error of acpitz is
  // listed with its chip.
  EXPECT_EQ(
      Timeless(run.out),
      (R"({"timestamp":@,"readings":[)" + core +
       R"("sensor":"temp1","label":"Package id 0","attribute":"crit","value":100,"raw":100000,"key":"coretemp_packageid0_crit","path":")" +
       c0 + R"(temp1_crit"},)" + core +
       R"("sensor":"temp1","label":"Package id 0","attribute":"crit_alarm","value":0,"raw":0,"key":"coretemp_packageid0_critalarm","path":")" +
       c0 + R"(temp1_crit_alarm"},)" + core +
       R"("sensor":"temp1","label":"Package id 0","attribute":"input","value":45,"raw":45000,"key":"coretemp_packageid0_input","path":")" +
       c0 + R"(temp1_input"},)" + core +
       R"("sensor":"temp2","label":"Core \"0\"","attribute":"input","value":43.5,"raw":43500,"key":"coretemp_core\"0\"_input","path":")" +
       c0 + R"(temp2_input"},)" +
       R"({"chip":"acpitz","chip_name":"acpitz","sensor":"temp1","label":null,"attribute":"input","value":27.8,"raw":27800,"key":"acpitz_input","path":")" +
       c1 + R"(temp1_input"}],"chips":[)" +
       R"({"name":"platform_coretemp_0","chip_name":"coretemp","device":"devices/platform/coretemp.0","seconds":@,"outcome":"read","errors":[]},)" +
       R"({"name":"acpitz","chip_name":"acpitz","device":"","seconds":@,"outcome":"failed","errors":["read )" +
       c1 + R"(temp2_input: is a directory"]}]})" + "\n"));
}

TEST(HwtempExportTest, CollectdTakesHostAndIntervalFromItsEnvironment) {
  TempTree t;
  TwoChips(t);
  // As the exec plugin runs it: one block per interval, until its output
  // is closed after the first.
  ProgramOptions o;
  o.argv = {HWTEMP_EXPORT_BINARY, "--format", "collectd", "--root", t.root()};
  o.env = {
      {"COLLECTD_HOSTNAME", "box"}, {"COLLECTD_INTERVAL", "2.500"}, {"HOST_SYS", std::nullopt}};
  o.enough = [](const std::string& out) { return std::count(out.begin(), out.end(), '\n') >= 9; };
  const ProgramResult run = RunProgram(o);
  EXPECT_FALSE(run.timed_out);
  EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGPIPE) << run.status << run.err;
  const std::string a = "PUTVAL \"box/hwtemp-platform_coretemp_0/",
                    b = "PUTVAL \"box/hwtemp-acpitz/";
  const std::string i = "\" interval=2.5 N:";
  EXPECT_EQ(Timeless(run.out),
            (a + "temperature-temp1_crit" + i + "100\n" +  //
             a + "temperature-temp1_crit_alarm" + i + "0\n" + a + "temperature-temp1_input" + i +
             "45\n" + a + "temperature-temp2_input" + i + "43.5\n" + b + "temperature-temp1_input" +
             i + "27.8\n" + a + "duration-scan" + i + "@\n" + a + "gauge-scan_success" + i + "1\n" +
             b + "duration-scan" + i + "@\n" + b + "gauge-scan_success" + i + "0\n" + a +
             "gauge-outcome" + i + "0\n" + b + "gauge-outcome" + i + "2\n" +
             "PUTVAL \"box/hwtemp/count-chips" + i + "2\n"));
}

// The trees with a chip of each kind (testdata/every-class), and of a
// laptop's and an ARM board's thermal zones (testdata/thermal-laptop,
// testdata/thermal-arm), whose README tells each file's origin and how
// its outputs were checked: every format's output, byte for byte.
TEST(HwtempExportTest, EveryClassAndThermalTreeInEachFormat) {
  const hostinfo::testing::InDirectory in(HWTEMP_SOURCE_DIR);
  for (const std::string tree : {"every-class", "thermal-laptop", "thermal-arm"}) {
    const std::string dir = "testdata/" + tree + "/";
    for (const auto& [format, file] :
         {std::pair{"prometheus", "expected.prom"}, std::pair{"json", "expected.json"},
          std::pair{"collectd", "expected.collectd"}}) {
      SCOPED_TRACE(tree + " " + format);
      const ProgramResult run = RunExport({"--format", format, "--root", dir + "sys"},
                                          {{"HOST_SYS", std::nullopt},
                                           {"COLLECTD_HOSTNAME", "h"},
                                           {"COLLECTD_INTERVAL", std::nullopt}});
      EXPECT_TRUE(run.exited(0)) << run.status << run.err;
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(Timeless(run.out), ReadText(dir + file));
    }
  }
}

// The texts after each `"key":"` of `json`, up to the closing '"' (none of
// these hold an escape).
std::vector<std::string> JsonTexts(const std::string& json, const std::string& key) {
  std::vector<std::string> texts;
  const std::string open = "\"" + key + "\":\"";
  for (size_t at = json.find(open); at != std::string::npos; at = json.find(open, at + 1)) {
    const size_t begin = at + open.size();
    texts.push_back(json.substr(begin, json.find('"', begin) - begin));
  }
  return texts;
}

// On the laptop, whose two acpitz zones are also the hwmon chip hwmon0,
// each sensor is given exactly once: no file is read twice, those two
// zones' own temp files not at all (hwmon0's temp1_input and temp2_input
// are them), and each of the five temperatures is one reading, one series
// and one collectd value; each zone is named once, under the chip that
// gives it.
TEST(HwtempExportTest, OnALaptopEachSensorIsGivenExactlyOnce) {
  const std::string root = HWTEMP_SOURCE_DIR "/testdata/thermal-laptop/sys";
  const auto run = [&](const std::string& format) {
    return RunExport({"--format", format, "--root", root},
                     {{"HOST_SYS", std::nullopt}, {"COLLECTD_HOSTNAME", "h"}})
        .out;
  };
  const std::string json = run("json");
  std::vector<std::string> paths = JsonTexts(json, "path");
  ASSERT_FALSE(paths.empty()) << json;
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(std::adjacent_find(paths.begin(), paths.end()), paths.end()) << json;
  for (const std::string zone : {"thermal_zone0", "thermal_zone1"}) {
    EXPECT_EQ(json.find("class/thermal/" + zone + "/temp\""), std::string::npos) << zone;
  }
  const std::vector<std::string> zones = JsonTexts(json, "zone");
  EXPECT_EQ(zones, (std::vector<std::string>{"thermal_zone0", "thermal_zone1", "thermal_zone2"}));
  const auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(json, "\"attribute\":\"input\""), 5u) << json;
  const std::string prometheus = run("prometheus");
  EXPECT_EQ(count(prometheus, "\nhwtemp_temp_celsius{"), 5u) << prometheus;
  EXPECT_EQ(count(prometheus, "\nhwtemp_thermal_zone_info{"), 3u) << prometheus;
  EXPECT_EQ(count(run("collectd"), "/temperature-temp1_input\""), 4u);  // and acpitz's temp2
  EXPECT_EQ(count(run("collectd"), "/temperature-temp2_input\""), 1u);
}

// The lines of `text` that `keep` keeps.
template <typename Keep>
std::string LinesOf(const std::string& text, Keep keep) {
  std::string kept;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    if (keep(line)) kept.append(line).push_back('\n');
    at = end + 1;
  }
  return kept;
}

// Whatever else is read, a temperature's series, JSON reading and collectd
// value are those of --classes temp, which are those of hwtemp-export when
// it read temperatures alone: on the real machine's tree and on the tree of
// every class.
TEST(HwtempExportTest, TemperaturesStayAsTheyWereBesideTheOtherClasses) {
  for (const std::string root : {HWTEMP_SOURCE_DIR "/testdata/node-exporter/sys",
                                 HWTEMP_SOURCE_DIR "/testdata/every-class/sys"}) {
    SCOPED_TRACE(root);
    const auto run = [&](const std::string& format, bool temps) {
      std::vector<std::string> args = {"--format", format, "--root", root};
      if (temps) args.insert(args.end(), {"--classes", "temp"});
      return Timeless(RunExport(args, {{"HOST_SYS", std::nullopt},
                                       {"COLLECTD_HOSTNAME", "h"},
                                       {"COLLECTD_INTERVAL", std::nullopt}})
                          .out);
    };
    const auto temperature = [](const std::string& line) {
      return line.rfind("hwtemp_temp_", 0) == 0 || line.rfind("# HELP hwtemp_temp_", 0) == 0 ||
             line.rfind("# TYPE hwtemp_temp_", 0) == 0 ||
             line.find("/temperature-temp") != std::string::npos;
    };
    const auto everything = [](const std::string&) { return true; };
    for (const std::string format : {"prometheus", "collectd"}) {
      const std::string temps = run(format, true), every = run(format, false);
      EXPECT_EQ(LinesOf(every, temperature), LinesOf(temps, temperature)) << format;
      EXPECT_NE(LinesOf(every, everything), LinesOf(temps, everything)) << format;
    }
    // JSON: the readings without a class, one a line, are those of
    // temperatures alone.
    const auto readings = [](std::string json) {
      std::string lines;
      for (size_t at = json.find("{\"chip\":"); at != std::string::npos;
           at = json.find("{\"chip\":", at + 1)) {
        const std::string r = json.substr(at, json.find('}', at) + 1 - at);
        if (r.find("\"class\":") == std::string::npos) lines.append(r).push_back('\n');
      }
      return lines;
    };
    EXPECT_EQ(readings(run("json", false)), readings(run("json", true)));
    EXPECT_FALSE(readings(run("json", true)).empty());
  }
}

TEST(HwtempExportTest, TheRootComesFromHostSysWhenNotGiven) {
  TempTree t;
  TwoChips(t);
  // The tree and the expected text are those of the default test, so only where the root comes
  // from differs.
  const ProgramResult run = RunExport({}, {{"HOST_SYS", t.root()}});
  EXPECT_TRUE(run.exited(0)) << run.status << run.err;
  EXPECT_EQ(Timeless(run.out), kTwoChipsPrometheus);
  // --root wins over HOST_SYS.
  const ProgramResult over = RunExport({"--root", t.root()}, {{"HOST_SYS", "/nonexistent"}});
  // Had HOST_SYS been used, its missing directory would have ended the run with no output at all.
  EXPECT_EQ(Timeless(over.out), kTwoChipsPrometheus);
}

TEST(HwtempExportTest, AttributesAndChipsChosen) {
  TempTree t;
  TwoChips(t);
  const ProgramResult run =
      RunExport({"--root", t.root(), "--attributes", "input", "--exclude-chips", "acpi*",
                 "--format", "collectd"},
                {{"COLLECTD_HOSTNAME", "h"}, {"COLLECTD_INTERVAL", std::nullopt}});
  EXPECT_TRUE(run.exited(0)) << run.status << run.err;
  const std::string a = "PUTVAL \"h/hwtemp-platform_coretemp_0/", i = "\" interval=10 N:";
  EXPECT_EQ(Timeless(run.out),
            (a + "temperature-temp1_input" + i + "45\n" + a + "temperature-temp2_input" + i +
             "43.5\n" + a + "duration-scan" + i + "@\n" + a + "gauge-scan_success" + i + "1\n" + a +
             "gauge-outcome" + i + "0\n" + "PUTVAL \"h/hwtemp/count-chips" + i + "1\n"));
  EXPECT_EQ(run.err, "");
  const ProgramResult only =
      RunExport({"--root", t.root(), "--include-chips", "acpitz", "--format", "collectd"},
                {{"COLLECTD_HOSTNAME", "h"}});
  EXPECT_EQ(only.out.find("coretemp"), std::string::npos) << only.out;
  EXPECT_NE(only.out.find("hwtemp-acpitz/temperature-temp1_input"), std::string::npos) << only.out;
}

TEST(HwtempExportTest, OutputFileIsReplacedWithTheSameBytes) {
  TempTree t;
  TwoChips(t);
  t.File("out/hwtemp.prom", "old\n");
  const ProgramResult run = RunExport({"--root", t.root(), "--output", t.Path("out/hwtemp.prom")});
  EXPECT_TRUE(run.exited(0)) << run.status << run.err;
  // With a file named, nothing goes to standard output, and the listing of the directory below
  // shows that no temporary file stays beside the result.
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(Timeless(ReadText(t.Path("out/hwtemp.prom"))), kTwoChipsPrometheus);
  EXPECT_EQ(t.Names("out"), (std::vector<std::string>{"hwtemp.prom"}));
}

TEST(HwtempExportTest, OutputThatCannotBeWrittenFailsAndLeavesTheFile) {
  TempTree t;
  TwoChips(t);
  t.File("out/keep/x", "kept\n");  // a directory is refused
  const ProgramResult run = RunExport({"--root", t.root(), "--output", t.Path("out/keep")});
  EXPECT_TRUE(run.exited(1)) << run.status;
  EXPECT_EQ(run.out, "");
  // Searched for, not compared whole: the tree is read before the output is tried, so the error of
  // temp2_input is on standard error as well.
  EXPECT_NE(run.err.find("hwtemp-export: " + t.Path("out/keep") +
                         ": not a regular file, FIFO or character device\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(ReadText(t.Path("out/keep/x")), "kept\n");
  EXPECT_EQ(t.Names("out"), (std::vector<std::string>{"keep"}));

  const ProgramResult to_full = [&] {
    // Standard output on /dev/full: run through a shell for the redirection.
    ProgramOptions o;
    // Writes to /dev/full fail with ENOSPC. `exec` puts the program in the shell's place, so the
    // status and the messages are its own.
    o.argv = {
        "/bin/sh", "-c",
        std::string("exec '") + HWTEMP_EXPORT_BINARY + "' --root '" + t.root() + "' >/dev/full"};
    return RunProgram(o);
  }();
  EXPECT_TRUE(to_full.exited(1)) << to_full.status;
  // Standard output has no path to name, so the message says just "write error".
  EXPECT_NE(to_full.err.find("hwtemp-export: write error: no space left on device\n"),
            std::string::npos)
      << to_full.err;
}

TEST(HwtempExportTest, ARootThatIsNoDirectoryIsAnErrorWithNoOutput) {
  TempTree t;
  t.File("file", "x");
  t.Link("dangling", "nowhere");
  // A link to itself cannot be resolved, which gives ELOOP, where the dangling link gives ENOENT.
  t.Link("loop", "loop");
  t.File("out/hwtemp.prom", "old\n");
  const struct {
    std::string root, text;
  } cases[] = {
      {t.Path("missing"), "no such file or directory"},
      {t.Path("file"), "not a directory"},
      {t.Path("dangling"), "no such file or directory"},
      {t.Path("loop"), "too many levels of symbolic links"},
      {t.Path("file/x"), "not a directory"},
  };
  for (const auto& c : cases) {
    const ProgramResult run = RunExport({"--root", c.root, "--output", t.Path("out/hwtemp.prom")});
    EXPECT_TRUE(run.exited(1)) << c.root << " " << run.status;
    EXPECT_EQ(run.out, "");
    // The root is checked before any chip is read or the output is touched, so this one line is
    // all that is said and the old file stays as it was.
    EXPECT_EQ(run.err, "hwtemp-export: root " + c.root + ": " + c.text + "\n");
    EXPECT_EQ(ReadText(t.Path("out/hwtemp.prom")), "old\n");
  }
}

// A `class/hwmon` that is there but cannot be listed is a failure: exit 1,
// the reason said, and an old output file left in place.
TEST(HwtempExportTest, AChipDirectoryThatCannotBeListedIsAnErrorWithNoOutput) {
  TempTree t;
  // The link names itself. The root is a good directory and passes its own check, so the failure
  // comes only when the chips are listed.
  t.Link("class/hwmon", "hwmon");
  t.File("out/hwtemp.prom", "old\n");
  const ProgramResult run = RunExport({"--root", t.root(), "--output", t.Path("out/hwtemp.prom")});
  EXPECT_TRUE(run.exited(1)) << run.status;
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("hwtemp-export: open " + t.Path("class/hwmon") +
                         ": too many levels of symbolic links\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(ReadText(t.Path("out/hwtemp.prom")), "old\n");
}

// Where only /sys/class is mounted, every chip link dangles: each chip is
// reported failed, naming its link, never read.
TEST(HwtempExportTest, ChipLinksThatDangleAreFailedChips) {
  TempTree t;
  t.Link("class/hwmon/hwmon0", "../../devices/platform/coretemp.0/hwmon/hwmon0");
  const ProgramResult run = RunExport({"--root", t.root(), "--format", "json"});
  // Listing the links worked, so there is a report to write and the status is 0, even though no
  // chip could be read.
  EXPECT_TRUE(run.exited(0)) << run.status;
  const std::string link = t.Path("class/hwmon/hwmon0");
  // Without the device's directory there is no path or `name` file to take a name from, so the
  // chip goes by its link, hwmon0, and its "chip_name" and "device" are empty.
  EXPECT_EQ(Timeless(run.out),
            R"({"timestamp":@,"readings":[],"chips":[{"name":"hwmon0","chip_name":"","device":"",)"
            R"("seconds":@,"outcome":"failed","errors":["open )" +
                link + R"(: no such file or directory"]}]})" + "\n");
  // The errors of the scan come first, then the notice about the root as a whole.
  EXPECT_EQ(run.err, "hwtemp-export: open " + link + ": no such file or directory\n" +
                         "hwtemp-export: root " + t.root() + ": every chip link is dangling\n");
}

// Arguments are parsed before the root is looked at, so no tree is needed. Status 2 sets a wrong
// command line apart from a run that failed, which gives 1.
TEST(HwtempExportTest, UsageErrorsExitTwo) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"extra"}, "unexpected argument 'extra'"},
      {{"--format", "xml"}, "option '--format': not prometheus, json or collectd: 'xml'"},
      {{"--timeout", "0"},
       "option '--timeout': not a number of seconds above 0 and at most 86400: '0'"},
      {{"--root"}, "option '--root' needs a value"},
  };
  for (const auto& c : cases) {
    const ProgramResult run = RunExport(c.args);
    EXPECT_TRUE(run.exited(2)) << c.error << " " << run.status;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "hwtemp-export: " + c.error + "\nTry 'hwtemp-export --help' for more information.\n");
  }
}

TEST(HwtempExportTest, HelpAndVersion) {
  const ProgramResult help = RunExport({"--help"});
  EXPECT_TRUE(help.exited(0));
  // `rfind` with position 0 can match only at the start, so this asks that the help begins with
  // the usage line.
  EXPECT_EQ(help.out.rfind("Usage: hwtemp-export [OPTION]...\n", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("--exclude-chips GLOB"), std::string::npos);
  EXPECT_EQ(help.err, "");
  const ProgramResult version = RunExport({"--version"});
  EXPECT_TRUE(version.exited(0));
  // The test and the program must be built with the same HWTEMP_VERSION, or this comparison fails.
  EXPECT_EQ(version.out, "hwtemp-export " HWTEMP_VERSION "\n");
}

}  // namespace
