// hwtemp-export against the real programs that read its output: the
// node_exporter textfile collector, a Prometheus server scraping it,
// collectd's exec and csv plugins, jq and promtool, each started on the
// loopback interface and stopped at the end. A test whose program is not
// installed skips and says so. Also: the deadline, on a slowfs tree with a
// chip that never answers. Every wait is bounded.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/local_service.h"
#include "testing/run_program.h"
#include "testing/slow_mount.h"
#include "testing/temp_tree.h"

namespace {

namespace fs = std::filesystem;
using hostinfo::testing::BackgroundProgram;
using hostinfo::testing::FindProgram;
using hostinfo::testing::FirstValue;
using hostinfo::testing::FreePort;
using hostinfo::testing::HttpGet;
using hostinfo::testing::HttpServer;
using hostinfo::testing::ProgramOptions;
using hostinfo::testing::ProgramResult;
using hostinfo::testing::ReadText;
using hostinfo::testing::RunProgram;
using hostinfo::testing::SlowMount;
using hostinfo::testing::TempTree;
using hostinfo::testing::UrlEncode;
using hostinfo::testing::WaitFor;
using std::chrono::seconds;

const std::string kTree = HWTEMP_SOURCE_DIR "/testdata/node-exporter/sys";

// What the tree holds: 11 chips; two coretemp chips of five sensors with
// four attributes each, and three Wi-Fi chips with one input each, under
// one device; hwmon4 has no name file and fails, but keeps its eight
// readings (two inputs); the rest hold no temperatures.
constexpr int kReadings = 51, kInputs = 15;
struct Input {
  const char* chip;
  const char* sensor;
  const char* label;  // empty: none
  double celsius;
};
const Input kInputReadings[] = {
    {"platform_coretemp_0", "temp1", "Physical id 0", 55},
    {"platform_coretemp_0", "temp2", "Core 0", 54},
    {"platform_coretemp_0", "temp3", "Core 1", 52},
    {"platform_coretemp_0", "temp4", "Core 2", 53},
    {"platform_coretemp_0", "temp5", "Core 3", 50},
    {"platform_coretemp_1", "temp1", "Physical id 0", 55},
    {"platform_coretemp_1", "temp2", "Core 0", 54},
    {"platform_coretemp_1", "temp3", "Core 1", 52},
    {"platform_coretemp_1", "temp4", "Core 2", 53},
    {"platform_coretemp_1", "temp5", "Core 3", 50},
    {"ieee80211_phy0_mt7996_phy0_0", "temp1", "", 55},
    {"ieee80211_phy0_mt7996_phy0_1", "temp1", "", 56},
    {"ieee80211_phy0_mt7996_phy0_2", "temp1", "", 57},
};

#define FIND_OR_SKIP(var, ...)                             \
  const std::string var = FindProgram({__VA_ARGS__});      \
  if (var.empty()) {                                       \
    GTEST_SKIP() << "not installed: " #__VA_ARGS__         \
                    " (Debian: prometheus-node-exporter, " \
                    "prometheus, collectd-core, jq)";      \
  }

ProgramResult Export(const std::vector<std::string>& args) {
  return hostinfo::testing::RunArgs(HWTEMP_EXPORT_BINARY, args);
}

// Runs hwtemp-export with `args` and its output into `file`, then `tool`
// with that file as its standard input.
ProgramResult Filter(const std::vector<std::string>& tool, std::vector<std::string> args,
                     const std::string& file) {
  args.insert(args.end(), {"--output", file});
  const ProgramResult run = Export(args);
  EXPECT_TRUE(run.exited(0)) << run.status << run.err;
  ProgramOptions o;
  o.argv = tool;
  o.stdin_path = file;
  return RunProgram(o);
}

// The samples of a text exposition whose names begin with `prefix`, as
// "name{label="value",...}" with the labels sorted, and their values.
std::map<std::string, double> Samples(const std::string& text, const std::string& prefix) {
  std::map<std::string, double> samples;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) != 0) continue;
    const size_t value = line.rfind(' ');
    const size_t brace = line.find('{');
    std::string key = line.substr(0, std::min(brace, value)) + "{";
    std::vector<std::string> labels;
    // name="value" pairs, the value's escapes kept as they are.
    for (size_t at = brace; at != std::string::npos && at + 1 < value && line[at] != '}';) {
      const size_t eq = line.find("=\"", at + 1);
      size_t close = eq + 2;
      while (close < line.size() && line[close] != '"') close += line[close] == '\\' ? 2 : 1;
      labels.push_back(line.substr(at + 1, close + 1 - (at + 1)));
      at = close + 1;
    }
    std::sort(labels.begin(), labels.end());
    for (size_t i = 0; i < labels.size(); ++i) key += (i > 0 ? "," : "") + labels[i];
    samples[key + "}"] = std::stod(line.substr(value + 1));
  }
  return samples;
}

// The key of `Samples` for an input reading.
std::string InputKey(const Input& r, const std::string& chip_name) {
  return std::string("hwtemp_temp_celsius{chip=\"") + r.chip + "\",chip_name=\"" + chip_name +
         "\",label=\"" + r.label + "\",sensor=\"" + r.sensor + "\"}";
}

std::string ChipName(const Input& r) {
  const std::string chip = r.chip;
  return chip.rfind("platform_coretemp", 0) == 0 ? "coretemp" : chip.substr(15);
}

// A node_exporter with only the textfile collector, on `dir`; or with only
// the collectors `collectors` asks for.
struct NodeExporter {
  NodeExporter(const std::string& binary, const TempTree& t, const std::string& dir)
      : NodeExporter(binary, t,
                     std::vector<std::string>{"--collector.textfile",
                                              "--collector.textfile.directory=" + dir}) {}
  NodeExporter(const std::string& binary, const TempTree& t,
               const std::vector<std::string>& collectors)
      : port(FreePort()), program(Argv(binary, port, collectors), t.Path("node_exporter.log")) {}
  static std::vector<std::string> Argv(const std::string& binary, int port,
                                       const std::vector<std::string>& collectors) {
    std::vector<std::string> argv = {binary,
                                     "--web.listen-address=127.0.0.1:" + std::to_string(port),
                                     "--collector.disable-defaults"};
    argv.insert(argv.end(), collectors.begin(), collectors.end());
    return argv;
  }
  // The page of metrics, once it answers; empty if it never does.
  std::string Metrics() {
    std::string page;
    WaitFor(
        [&] {
          page = HttpGet(port, "/metrics", seconds(5)).value_or("");
          return !page.empty() || !program.running();
        },
        seconds(30));
    return page;
  }
  int port;
  BackgroundProgram program;
};

// A Prometheus server scraping `targets` every second with a timeout of a
// second, on a port of its own, evaluating the rules of `rules` (a file)
// every second when given.
struct PrometheusServer {
  PrometheusServer(const std::string& binary, const TempTree& t, const std::string& name,
                   const std::vector<int>& targets, const std::string& rules = "")
      : port(FreePort()),
        program({binary, "--config.file=" + Config(t, name, targets, rules),
                 "--storage.tsdb.path=" + t.Path(name + "-data"),
                 "--web.listen-address=127.0.0.1:" + std::to_string(port)},
                t.Path(name + ".log")) {}
  static std::string Config(const TempTree& t, const std::string& name,
                            const std::vector<int>& targets, const std::string& rules) {
    std::string list;
    for (const int p : targets)
      list += (list.empty() ? "'127.0.0.1:" : ", '127.0.0.1:") + std::to_string(p) + "'";
    t.File(name + ".yml",
           "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n  evaluation_interval: 1s\n" +
               (rules.empty() ? std::string() : "rule_files: ['" + rules + "']\n") +
               "scrape_configs:\n  - job_name: hwtemp\n    static_configs:\n      - targets: [" +
               list + "]\n");
    return t.Path(name + ".yml");
  }
  // The first value of the instant query `q`, or the empty text.
  std::string Query(const std::string& q) {
    return FirstValue(
        HttpGet(port, "/api/v1/query?query=" + UrlEncode(q), seconds(5)).value_or(""));
  }
  double Number(const std::string& q) {
    const std::string v = Query(q);
    return v.empty() ? -1 : std::stod(v);
  }
  int port;
  BackgroundProgram program;
};

TEST(ServiceTest, NodeExporterTextfileCollectorReadsEverySeries) {
  FIND_OR_SKIP(node_exporter, "prometheus-node-exporter", "node_exporter");
  TempTree t;
  t.Dir("textfile");
  const ProgramResult run = Export({"--root", kTree, "--output", t.Path("textfile/hwtemp.prom")});
  ASSERT_TRUE(run.exited(0)) << run.status << run.err;
  NodeExporter exporter(node_exporter, t, t.Path("textfile"));
  const std::string page = exporter.Metrics();
  ASSERT_FALSE(page.empty()) << ReadText(t.Path("node_exporter.log"));

  // Every series of the file, with its value, and nothing else.
  const auto ours = Samples(ReadText(t.Path("textfile/hwtemp.prom")), "hwtemp_");
  const auto theirs = Samples(page, "hwtemp_");
  EXPECT_EQ(theirs, ours);
  for (const Input& r : kInputReadings) {
    const auto it = theirs.find(InputKey(r, ChipName(r)));
    ASSERT_NE(it, theirs.end()) << InputKey(r, ChipName(r)) << "\n" << page;
    EXPECT_EQ(it->second, r.celsius) << it->first;
  }
  const auto celsius = std::count_if(theirs.begin(), theirs.end(), [](const auto& s) {
    return s.first.rfind("hwtemp_temp_celsius{", 0) == 0;
  });
  EXPECT_EQ(celsius, kInputs);
  EXPECT_EQ(Samples(page, "node_textfile_scrape_error").at("node_textfile_scrape_error{}"), 0)
      << page;
}

const std::string kEveryClassTree = HWTEMP_SOURCE_DIR "/testdata/every-class/sys";

// A sample of a text exposition: its family, its labels (escapes kept as
// they are) and its value.
struct Sample {
  std::string name;
  std::map<std::string, std::string> labels;
  double value = 0;
};

std::vector<Sample> ParseSamples(const std::string& text) {
  std::vector<Sample> samples;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    Sample s;
    const size_t value = line.rfind(' ');
    const size_t brace = std::min(line.find('{'), value);
    s.name = line.substr(0, brace);
    for (size_t at = brace; at < value && line[at] != '}';) {
      const size_t eq = line.find("=\"", at + 1);
      size_t close = eq + 2;
      while (close < line.size() && line[close] != '"') close += line[close] == '\\' ? 2 : 1;
      s.labels[line.substr(at + 1, eq - at - 1)] = line.substr(eq + 2, close - eq - 2);
      at = close + 1;
    }
    s.value = std::stod(line.substr(value + 1));
    samples.push_back(std::move(s));
  }
  return samples;
}

// The text of the field `key` of the flat JSON object `object`: a string's
// text (escapes kept), or a number's, or "null".
std::string Field(const std::string& object, const std::string& key) {
  const size_t at = object.find("\"" + key + "\":");
  if (at == std::string::npos) return "";
  size_t begin = at + key.size() + 3, end = begin;
  if (object[begin] == '"') {
    for (end = ++begin; end < object.size() && object[end] != '"';) {
      end += object[end] == '\\' ? 2 : 1;
    }
  } else {
    end = object.find_first_of(",}", begin);
  }
  return object.substr(begin, end - begin);
}

// One of our readings, as node_exporter's hwmon collector would name it.
struct Ours {
  std::string unit;  // as our Prometheus family gives it: "" as read, "flag", "celsius", ...
  double value = 0, raw = 0;
  bool plausible = true;
};

// The class of a sensor ("fan2": "fan"), as both name it.
std::string ClassOfSensor(const std::string& sensor) {
  return sensor.substr(0, sensor.find_last_not_of("0123456789") + 1);
}

// Our readings of the tree `root`, by "chip sensor attribute": the values
// and raw numbers from the JSON format, the units from the Prometheus
// text's family names.
std::map<std::string, Ours> OurReadings(const std::string& root) {
  std::map<std::string, Ours> ours;
  const std::string json = Export({"--format", "json", "--root", root}).out;
  for (size_t at = json.find("{\"chip\":"); at != std::string::npos;
       at = json.find("{\"chip\":", at + 1)) {
    const std::string r = json.substr(at, json.find('}', at) + 1 - at);
    Ours& o = ours[Field(r, "chip") + " " + Field(r, "sensor") + " " + Field(r, "attribute")];
    o.value = std::stod(Field(r, "value"));
    o.raw = std::stod(Field(r, "raw"));
    o.plausible = Field(r, "plausible") != "false";
    // Implausible values are in a class's own unit; a temperature's is °C.
    o.unit = r.find("\"class\":") != std::string::npos ? Field(r, "unit") : "celsius";
  }
  const std::vector<std::string> units = {"celsius", "rpm",          "ratio",   "volts", "amps",
                                          "watts",   "joules_total", "seconds", "hertz"};
  for (const Sample& s : ParseSamples(Export({"--root", root}).out)) {
    if (s.labels.count("sensor") == 0) continue;
    const std::string sensor = s.labels.at("sensor"), cls = ClassOfSensor(sensor);
    std::string rest = s.name.substr(std::string("hwtemp_").size() + cls.size() + 1);
    std::string unit = "flag";
    if (rest == "attribute") {
      rest = s.labels.at("attribute");
      unit = "";
    }
    for (const std::string& u : units) {
      if (rest == u || rest.ends_with("_" + u)) {
        unit = u == "joules_total" ? "joules" : u;
        rest =
            rest == u ? (cls == "pwm" ? "" : "input") : rest.substr(0, rest.size() - u.size() - 1);
      }
    }
    ours.at(s.labels.at("chip") + " " + sensor + " " + rest).unit = unit;
  }
  return ours;
}

// What node_exporter's hwmon collector gives on `root`, sample by sample,
// agrees with our values scaled to its unit, except where it is wrong (each
// case below says so; `wrong` counts them, `compared` every sample
// compared). Its chips that are none of ours (it names chips alike in
// their device alike and keeps one of them) go into `merged`, as do the
// files of no sensor that it reads (a chip's `update_interval`).
void CompareWithNodeExporter(const std::string& node_exporter, const std::string& root,
                             std::map<std::string, int>* wrong, int* compared,
                             std::set<std::string>* merged) {
  TempTree t;
  NodeExporter exporter(node_exporter, t,
                        std::vector<std::string>{"--collector.hwmon", "--path.sysfs=" + root});
  const std::string page = exporter.Metrics();
  ASSERT_FALSE(page.empty()) << ReadText(t.Path("node_exporter.log"));
  const std::map<std::string, Ours> ours = OurReadings(root);
  std::set<std::string> chips, classes;
  for (const auto& [key, o] : ours) {
    chips.insert(key.substr(0, key.find(' ')));
    classes.insert(
        ClassOfSensor(key.substr(key.find(' ') + 1, key.rfind(' ') - key.find(' ') - 1)));
  }
  // Its unit suffixes, each with the number in the file per unit, and our
  // unit's name.
  const struct {
    std::string suffix;
    double divisor;
    std::string ours;
  } their_units[] = {{"celsius", 1e3, "celsius"},    {"volts", 1e3, "volts"},
                     {"amps", 1e3, "amps"},          {"watt", 1e6, "watts"},
                     {"joule_total", 1e6, "joules"}, {"rpm", 1, "rpm"},
                     {"seconds", 1e3, "seconds"}};
  for (const Sample& s : ParseSamples(page)) {
    if (s.name.rfind("node_hwmon_", 0) != 0 || s.labels.count("sensor") == 0 ||
        s.name == "node_hwmon_sensor_label") {
      continue;
    }
    const std::string chip = s.labels.at("chip"), sensor = s.labels.at("sensor");
    const std::string cls = ClassOfSensor(sensor);
    if (chips.count(chip) == 0 || classes.count(cls) == 0) {
      merged->insert(chip + (chips.count(chip) == 0 ? "" : " " + sensor));
      continue;
    }
    // node_hwmon_<class>[_<attribute>][_<unit>]; a flag that is a setting
    // is <attribute>_enabled.
    std::string rest = s.name.substr(std::string("node_hwmon_").size() + cls.size());
    if (!rest.empty()) rest.erase(0, 1);
    std::string unit;  // as ours names it
    double divisor = 1;
    for (const auto& u : their_units) {
      if (rest == u.suffix || rest.ends_with("_" + u.suffix)) {
        unit = u.ours;
        divisor = u.divisor;
        rest = rest == u.suffix ? "" : rest.substr(0, rest.size() - u.suffix.size() - 1);
      }
    }
    if (rest.empty()) rest = cls == "pwm" ? "" : "input";
    if (rest.ends_with("beep_enabled")) rest.resize(rest.size() - std::string("_enabled").size());
    const std::string key = chip + " " + sensor + " " + rest;
    SCOPED_TRACE(s.name + " " + key);
    const auto it = ours.find(key);
    ASSERT_NE(it, ours.end());
    const Ours& o = it->second;
    double want = unit.empty() ? o.raw : o.value;
    if (unit.empty() && o.unit == "ratio" && (cls == "humidity" || rest == "accuracy")) {
      // node_exporter is wrong: it divides humidity (m%RH) and power
      // accuracy (%) by 10^6, so 45.5 %RH reads 0.0455 (ours: 0.455) and
      // 95 % 0.000095 (ours: 0.95).
      want = o.raw / 1e6;
      EXPECT_NEAR(o.value, want * (cls == "humidity" ? 10 : 1e4), o.value * 1e-12);
      ++(*wrong)[cls == "humidity" ? "humidity" : "power accuracy"];
    } else if (!unit.empty() && (o.unit == "flag" || o.unit.empty())) {
      // node_exporter is wrong: it gives every file of a class in the
      // class's unit, a flag (in1_crit_alarm, power1_crit_alarm) and an
      // attribute it does not know (power1_max_interval, in ms) too, so a
      // raised alarm reads 0.001 or 0.000001; we give them as read.
      want = o.raw / divisor;
      EXPECT_EQ(o.value, o.raw);
      ++(*wrong)[o.unit == "flag" ? "flag in a unit" : "attribute in its class's unit"];
    } else if (unit.empty() && o.unit == "celsius") {
      // node_exporter is wrong: it leaves pwm<i>_auto_point<n>_temp as read
      // (m°C, 30000), with no unit; we give degrees Celsius.
      EXPECT_DOUBLE_EQ(o.value, o.raw / 1000);
      ++(*wrong)["auto point temperature"];
    } else if (unit.empty()) {
      // As read, where neither has a unit, or we have one and it has none
      // (pwm<i>, which it gives in steps of 255 and we as a ratio).
      EXPECT_TRUE(o.unit.empty() || o.unit == "flag" || o.unit == "ratio") << o.unit;
    } else {
      EXPECT_EQ(unit, o.unit);
    }
    EXPECT_NEAR(s.value, want, std::abs(want) * 1e-12);
    ++*compared;
  }
}

// node_exporter's hwmon collector on the same trees as ours: every value it
// gives agrees with ours scaled to its unit, but where it is wrong, which
// the comparison says case by case.
TEST(ServiceTest, NodeExportersHwmonCollectorAgreesButWhereItIsWrong) {
  FIND_OR_SKIP(node_exporter, "prometheus-node-exporter", "node_exporter");
  std::map<std::string, int> wrong;
  int compared = 0;
  std::set<std::string> merged;
  CompareWithNodeExporter(node_exporter, kTree, &wrong, &compared, &merged);
  std::printf("real tree: %d values compared\n", compared);
  EXPECT_GE(compared, 80);
  // It gives one chip for the three Wi-Fi chips of one device, and one for
  // the two asus-nb-wmi chips.
  EXPECT_EQ(merged, (std::set<std::string>{"ieee80211_phy0", "platform_asus_nb_wmi"}));
  merged.clear();
  const int before = compared;
  CompareWithNodeExporter(node_exporter, kEveryClassTree, &wrong, &compared, &merged);
  std::printf("every-class tree: %d values compared\n", compared - before);
  EXPECT_GE(compared - before, 130);
  // The ina226's and the sht3x's update_interval and the nct6798's
  // beep_enable belong to the chip.
  EXPECT_EQ(merged,
            (std::set<std::string>{"i2c_1_1_0040 update_interval0", "i2c_2_2_0044 update_interval0",
                                   "platform_nct6775_2592 beep_enable0"}));
  for (const auto& [what, n] : wrong) std::printf("node_exporter wrong: %s, %d\n", what.c_str(), n);
  // Each case where it is wrong is on the trees.
  for (const char* what : {"humidity", "power accuracy", "flag in a unit",
                           "attribute in its class's unit", "auto point temperature"}) {
    EXPECT_GT(wrong[what], 0) << what;
  }
}

TEST(ServiceTest, PrometheusScrapesNodeExporterWithNoSeriesColliding) {
  FIND_OR_SKIP(node_exporter, "prometheus-node-exporter", "node_exporter");
  FIND_OR_SKIP(prometheus, "prometheus");
  TempTree t;
  t.Dir("textfile");
  ASSERT_TRUE(Export({"--root", kTree, "--output", t.Path("textfile/hwtemp.prom")}).exited(0));
  NodeExporter exporter(node_exporter, t, t.Path("textfile"));
  ASSERT_FALSE(exporter.Metrics().empty()) << ReadText(t.Path("node_exporter.log"));

  PrometheusServer server(prometheus, t, "prometheus", {exporter.port});
  // Every reading is its own series: as many as the readings.
  std::string series;
  WaitFor(
      [&] {
        series = server.Query("count({__name__=~\"hwtemp_temp_.+\"})");
        return series == std::to_string(kReadings) || !server.program.running();
      },
      seconds(90));
  EXPECT_EQ(series, std::to_string(kReadings)) << ReadText(t.Path("prometheus.log"));
  EXPECT_EQ(server.Query("count(hwtemp_temp_celsius)"), std::to_string(kInputs));
  for (const Input& r : kInputReadings) {
    const std::string q =
        std::string("hwtemp_temp_celsius{chip=\"") + r.chip + "\",sensor=\"" + r.sensor + "\"}";
    EXPECT_EQ(server.Query(q), std::to_string(static_cast<int>(r.celsius))) << q;
  }
  EXPECT_EQ(server.Query("hwtemp_chip_scan_success{chip=\"platform_coretemp_0\"}"), "1");
}

// The processes running `binary`.
std::vector<pid_t> ProcessesOf(const std::string& binary) {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_ec;
    if (fs::read_symlink(e.path() / "exe", link_ec).string() == binary) {
      pids.push_back(std::stoi(name));
    }
  }
  return pids;
}

// Writes a collectd configuration that runs the exec plugin on hwtemp-export
// for the tree `sys` below `t` and stores in t's csv/HOST/, and returns the
// command that starts collectd with it. The exec plugin runs programs as
// another user than root: the command and the tree must be reachable for
// nobody.
std::vector<std::string> CollectdOn(const TempTree& t, const std::string& collectd,
                                    const std::string& types_db) {
  chmod(t.root().c_str(), 0755);
  fs::copy_file(HWTEMP_EXPORT_BINARY, t.Path("hwtemp-export"));
  chmod(t.Path("hwtemp-export").c_str(), 0755);
  t.File("collectd.conf",
         "Hostname \"hwtemp-test\"\nFQDNLookup false\nInterval 1\n"
         "BaseDir \"" +
             t.root() + "\"\nPIDFile \"" + t.Path("collectd.pid") + "\"\n" + "TypesDB \"" +
             types_db + "\"\nLoadPlugin logfile\nLoadPlugin exec\nLoadPlugin csv\n" +
             "<Plugin logfile>\n  File \"" + t.Path("collectd.log") + "\"\n</Plugin>\n" +
             "<Plugin csv>\n  DataDir \"" + t.Path("csv") + "\"\n  StoreRates false\n</Plugin>\n" +
             "<Plugin exec>\n  Exec \"nobody:nogroup\" \"" + t.Path("hwtemp-export") +
             "\" \"--format\" \"collectd\" \"--root\" \"" + t.Path("sys") + "\"\n</Plugin>\n");
  return {collectd, "-f", "-C", t.Path("collectd.conf")};
}

// The latest value in the csv file of the plugin instance `dir`
// ("hwtemp-CHIP") and `value` ("temperature-temp1_input"), as collectd
// stored it under t's csv/hwtemp-test/.
std::string LatestCsvValue(const TempTree& t, const std::string& dir, const std::string& value) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(t.Path("csv/hwtemp-test/" + dir), ec)) {
    if (e.path().filename().string().rfind(value + "-", 0) != 0) continue;
    std::istringstream in(ReadText(e.path()));
    std::string line, last;
    while (std::getline(in, line)) {
      if (!line.empty() && line[0] != 'e') last = line;  // past the "epoch,value" header
    }
    return last.empty() ? "" : last.substr(last.find(',') + 1);
  }
  return "";
}

TEST(ServiceTest, CollectdExecPluginStoresEveryInputInCsv) {
  FIND_OR_SKIP(collectd, "collectd", "/usr/sbin/collectd");
  const std::string types_db = "/usr/share/collectd/types.db";
  if (access(types_db.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << types_db;
  TempTree t;
  fs::copy(kTree, t.Path("sys"), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  BackgroundProgram daemon(CollectdOn(t, collectd, types_db), t.Path("collectd.out"));
  const auto latest = [&](const std::string& chip, const std::string& value) {
    return LatestCsvValue(t, "hwtemp-" + chip, value);
  };
  const bool all = WaitFor(
      [&] {
        return std::all_of(
            std::begin(kInputReadings), std::end(kInputReadings), [&](const Input& r) {
              return !latest(r.chip, std::string("temperature-") + r.sensor + "_input").empty();
            });
      },
      seconds(30));
  EXPECT_TRUE(all) << ReadText(t.Path("collectd.log")) << ReadText(t.Path("collectd.out"));
  for (const Input& r : kInputReadings) {
    const std::string v = latest(r.chip, std::string("temperature-") + r.sensor + "_input");
    EXPECT_EQ(v.empty() ? -1 : std::stod(v), r.celsius) << r.chip << " " << r.sensor;
  }
  EXPECT_EQ(latest("platform_coretemp_0", "temperature-temp1_crit"), "100.000000");
  EXPECT_EQ(latest("platform_coretemp_0", "gauge-scan_success"), "1.000000");
  EXPECT_EQ(latest("hwmon4", "gauge-scan_success"), "0.000000");
  // Each chip's outcome, and the chips found, as collectd takes them.
  EXPECT_EQ(latest("platform_coretemp_0", "gauge-outcome"), "0.000000");
  EXPECT_EQ(latest("hwmon4", "gauge-outcome"), "2.000000");
  EXPECT_TRUE(
      WaitFor([&] { return !LatestCsvValue(t, "hwtemp", "count-chips").empty(); }, seconds(10)))
      << ReadText(t.Path("collectd.log"));
  EXPECT_EQ(LatestCsvValue(t, "hwtemp", "count-chips"),
            "11.000000");  // hwmon0 to hwmon10

  // The plugin gives the interval: one process, as nobody, writes a round
  // of values every interval.
  const auto rows = [&] {
    size_t n = 0;
    std::error_code ec;
    const std::string dir = t.Path("csv/hwtemp-test/hwtemp-platform_coretemp_0");
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      if (e.path().filename().string().rfind("temperature-temp1_input-", 0) != 0) continue;
      std::istringstream in(ReadText(e.path()));
      for (std::string line; std::getline(in, line);) n += !line.empty() && line[0] != 'e';
    }
    return n;
  };
  const std::vector<pid_t> first = ProcessesOf(t.Path("hwtemp-export"));
  const size_t first_rows = rows();
  EXPECT_TRUE(WaitFor([&] { return rows() >= first_rows + 2; }, seconds(30)))
      << ReadText(t.Path("collectd.log"));
  EXPECT_EQ(ProcessesOf(t.Path("hwtemp-export")), first);
  ASSERT_EQ(first.size(), 1u);
  struct stat st {};
  ASSERT_EQ(stat(("/proc/" + std::to_string(first[0])).c_str(), &st), 0);
  EXPECT_NE(st.st_uid, 0u);
}

// Chips whose names are far longer than collectd takes in an identifier
// part are stored, each under a name of its own.
TEST(ServiceTest, CollectdStoresChipsWithLongNames) {
  FIND_OR_SKIP(collectd, "collectd", "/usr/sbin/collectd");
  const std::string types_db = "/usr/share/collectd/types.db";
  if (access(types_db.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << types_db;
  TempTree t;
  const size_t lengths[] = {300, 5000};
  for (size_t i = 0; i < std::size(lengths); ++i) {
    const std::string chip = "sys/class/hwmon/hwmon" + std::to_string(i) + "/";
    t.File(chip + "name", std::string(lengths[i], 'a') + "\n");  // the stable name, too
    t.File(chip + "temp1_input", std::to_string(30000 + 1000 * i) + "\n");
  }
  BackgroundProgram daemon(CollectdOn(t, collectd, types_db), t.Path("collectd.out"));
  // The plugin instances that collectd made, and the value in each.
  const auto stored = [&] {
    std::map<std::string, std::string> values;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(t.Path("csv/hwtemp-test"), ec)) {
      const std::string dir = e.path().filename().string();
      const std::string v = LatestCsvValue(t, dir, "temperature-temp1_input");
      if (!v.empty()) values[dir] = v;
    }
    return values;
  };
  const bool both = WaitFor([&] { return stored().size() == 2; }, seconds(30));
  const std::string log = ReadText(t.Path("collectd.log"));
  EXPECT_TRUE(both) << log << ReadText(t.Path("collectd.out"));
  std::vector<std::string> values;
  for (const auto& [dir, value] : stored()) {
    EXPECT_EQ(dir.size(), std::string("hwtemp-").size() + 127) << dir;
    EXPECT_EQ(dir.rfind("hwtemp-" + std::string(110, 'a') + "_", 0), 0u) << dir;
    values.push_back(value);
  }
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<std::string>{"30.000000", "31.000000"}));
  EXPECT_EQ(log.find("too long"), std::string::npos) << log;
}

// Beside the real tree, the chip "odd/class/hwmon/hwmon0": a name and a
// label to escape, values with no JSON number, odd attributes.
void OddChip(const TempTree& t) {
  const std::string chip = "odd/class/hwmon/hwmon0/";
  t.File(chip + "name", "odd \"chip\"\n");
  t.File(chip + "temp1_label", "a \"q\" \\ line\none \x01 \xff\n");
  t.File(chip + "temp1_input", "nan\n");
  t.File(chip + "temp1_type", "3\n");
  t.File(chip + "temp1_weird-attr", "7\n");
  t.File(chip + "temp2_input", "-inf\n");
  t.File(chip + "temp2_max_alarm", "1\n");
}

// collectd, with its own types.db, takes every identifier of every class:
// each value of the tree with every class, and of the laptop's thermal tree
// (trip points, cooling states), is stored, with its type, as
// hwtemp-export gives it.
TEST(ServiceTest, CollectdTakesEveryIdentifierOfEveryClass) {
  FIND_OR_SKIP(collectd, "collectd", "/usr/sbin/collectd");
  const std::string types_db = "/usr/share/collectd/types.db";
  if (access(types_db.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << types_db;
  const struct {
    std::string tree;
    std::set<std::string> types;  // every type the kind table gives it, and the per-chip ones
  } trees[] = {
      {kEveryClassTree,
       {"count", "current", "duration", "energy", "fanspeed", "gauge", "humidity", "percent",
        "power", "temperature", "voltage"}},
      {HWTEMP_SOURCE_DIR "/testdata/thermal-laptop/sys",
       {"count", "duration", "gauge", "temperature"}},
  };
  for (const auto& tree : trees) {
    SCOPED_TRACE(tree.tree);
    TempTree t;
    fs::copy(tree.tree, t.Path("sys"),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // What it is given: "PLUGIN/TYPE-INSTANCE" and the value, line by line.
    std::vector<std::pair<std::string, std::string>> given;
    const ProgramResult run = hostinfo::testing::RunArgs(
        HWTEMP_EXPORT_BINARY, {"--format", "collectd", "--root", t.Path("sys")},
        {{"COLLECTD_HOSTNAME", "hwtemp-test"}, {"COLLECTD_INTERVAL", std::nullopt}});
    std::istringstream lines(run.out);
    std::set<std::string> types;
    for (std::string line; std::getline(lines, line);) {
      const size_t begin = line.find('/') + 1, end = line.find('"', begin);
      given.emplace_back(line.substr(begin, end - begin), line.substr(line.rfind(':') + 1));
      const std::string& id = given.back().first;
      types.insert(id.substr(id.find('/') + 1, id.find('-', id.find('/')) - id.find('/') - 1));
    }
    EXPECT_EQ(types, tree.types);
    BackgroundProgram daemon(CollectdOn(t, collectd, types_db), t.Path("collectd.out"));
    const auto stored = [&](const std::string& id) {
      const size_t slash = id.find('/');
      return LatestCsvValue(t, id.substr(0, slash), id.substr(slash + 1));
    };
    const bool all = WaitFor(
        [&] {
          return std::all_of(given.begin(), given.end(),
                             [&](const auto& g) { return !stored(g.first).empty(); });
        },
        seconds(30));
    EXPECT_TRUE(all) << ReadText(t.Path("collectd.log")) << ReadText(t.Path("collectd.out"));
    for (const auto& [id, value] : given) {
      if (id.find("/duration-scan") != std::string::npos) continue;  // a time, not the same
      const std::string v = stored(id);
      EXPECT_FALSE(v.empty()) << id;
      if (v.empty()) continue;
      EXPECT_NEAR(std::stod(v), std::stod(value), 1e-6 * std::max(1.0, std::abs(std::stod(value))))
          << id;
    }
    // Nothing refused: no type unknown to its types.db, no identifier or
    // value it could not take.
    const std::string log = ReadText(t.Path("collectd.log"));
    for (const char* refused : {"not found", "putval", "PUTVAL", "Invalid", "invalid"}) {
      EXPECT_EQ(log.find(refused), std::string::npos) << refused << "\n" << log;
    }
  }
}

TEST(ServiceTest, JqParsesTheJsonAndCountsTheInputs) {
  FIND_OR_SKIP(jq, "jq");
  TempTree t;
  OddChip(t);
  const struct {
    std::string root, filter, want;
    std::vector<std::string> classes;  // the options that choose them; none: every class
  } cases[] = {
      {kTree,
       "[.readings[] | select(.attribute == \"input\")] | length",
       std::to_string(kInputs),
       {"--classes", "temp"}},
      {kTree, ".readings | length", std::to_string(kReadings), {"--classes", "temp"}},
      {kTree,
       "[.chips[] | select(.outcome == \"failed\") | .name] | join(\",\")",
       "\"hwmon4\"",
       {}},
      {kTree,
       "[.readings[] | select(.chip == \"platform_coretemp_1\" and .sensor == \"temp5\" and "
       ".attribute == \"input\") | .value] | .[0]",
       "50",
       {}},
      {t.Path("odd"),
       "[.readings[] | select(.attribute == \"input\") | .value] | tostring",
       "\"[null,null]\"",
       {}},
      {t.Path("odd"),
       ".readings[0].label",
       "\"a \\\"q\\\" \\\\ line\\none \\u0001 \xef\xbf\xbd\"",
       {}},
      // Every class: a temperature's reading has no class, as ever; the
      // others name theirs and their unit.
      {kTree,
       "[.readings[] | .class // \"temp\"] | group_by(.) | map(\"\\(.[0])=\\(length)\") | "
       "join(\",\")",
       "\"fan=17,in=10,intrusion=4,pwm=29,temp=" + std::to_string(kReadings) + "\"",
       {}},
      {kTree,
       "[.readings[] | select(.class == \"fan\" and .unit == \"rpm\" and .attribute == "
       "\"input\") | \"\\(.chip) \\(.label) \\(.value)\"] | join(\",\")",
       "\"platform_applesmc_768 Left side 0,platform_applesmc_768 Right side 1998,nct6779 null "
       "1098\"",
       {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.classes;
    args.insert(args.end(), {"--format", "json", "--root", c.root});
    const ProgramResult q = Filter({jq, "-c", c.filter}, args, t.Path("out.json"));
    EXPECT_TRUE(q.exited(0)) << c.filter << ": " << q.err;
    EXPECT_EQ(q.out, c.want + "\n") << c.filter;
  }
}

TEST(ServiceTest, PromtoolFindsNothingToReport) {
  FIND_OR_SKIP(promtool, "promtool");
  TempTree t;
  OddChip(t);
  for (const std::string& root : {kTree, t.Path("odd"), kEveryClassTree,
                                  std::string(HWTEMP_SOURCE_DIR "/testdata/thermal-laptop/sys"),
                                  std::string(HWTEMP_SOURCE_DIR "/testdata/thermal-arm/sys")}) {
    const ProgramResult check =
        Filter({promtool, "check", "metrics"}, {"--root", root}, t.Path("out.prom"));
    EXPECT_TRUE(check.exited(0)) << root << ": " << check.status;
    EXPECT_EQ(check.out + check.err, "") << root << "\n" << ReadText(t.Path("out.prom"));
  }
}

TEST(ServiceTest, ADeadlineEndsTheRunPastAChipThatNeverAnswers) {
  const std::string why = SlowMount::Unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  TempTree t;
  fs::copy(kTree, t.Path("src"), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  // Far longer than the test: the read does not answer while it runs.
  const SlowMount mount(t.Path("src"), t.Path("mnt"),
                        "60000 devices/platform/coretemp.1/hwmon/hwmon1/temp3_input\n");
  ASSERT_TRUE(mount.ok());
  const ProgramResult run = Export({"--root", t.Path("mnt"), "--timeout", "1"});
  EXPECT_TRUE(run.exited(0)) << run.status << run.err;
  EXPECT_LT(run.elapsed, seconds(3));
  const auto samples = Samples(run.out, "hwtemp_");
  EXPECT_EQ(samples.at("hwtemp_chip_scan_success{chip=\"platform_coretemp_1\"}"), 0) << run.out;
  EXPECT_EQ(samples.at("hwtemp_chip_scan_success{chip=\"platform_coretemp_0\"}"), 1) << run.out;
  // The other chips' readings are all there, the hung chip's none.
  for (const Input& r : kInputReadings) {
    EXPECT_EQ(samples.count(InputKey(r, ChipName(r))),
              std::string(r.chip) == "platform_coretemp_1" ? 0u : 1u)
        << r.chip << " " << r.sensor;
  }
  EXPECT_NE(run.err.find("hwmon1/temp3_input"), std::string::npos) << run.err;
}

}  // namespace

namespace {

// The number of threads of process `pid`, or -1.
int Threads(pid_t pid) {
  std::istringstream in(ReadText("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// hwtemp-export --listen on `root`, on a port of its own.
HttpServer Exporter(const TempTree& t, const std::string& root) {
  const int port = FreePort();
  return HttpServer(
      {HWTEMP_EXPORT_BINARY, "--root", root, "--listen", "127.0.0.1:" + std::to_string(port)}, port,
      t.Path("exporter.log"));
}

const char* const kHungFile = "devices/platform/coretemp.1/hwmon/hwmon1/temp3_input";

// A slowfs mirror of the real machine's tree in which `kHungFile` hangs
// for good, answering no interrupt, as a driver in uninterruptible sleep.
struct HungTree {
  HungTree()
      : copied((fs::copy(kTree, t.Path("src"),
                         fs::copy_options::recursive | fs::copy_options::copy_symlinks),
                true)),
        mount(t.Path("src"), t.Path("mnt"),
              std::string("600000 ") + kHungFile + " uninterruptible\n") {}
  TempTree t;
  bool copied;
  SlowMount mount;
};

TEST(ServiceTest, PrometheusScrapesTheEndpointOnTimePastAnUninterruptiblyHungChip) {
  FIND_OR_SKIP(prometheus, "prometheus");
  const std::string why = SlowMount::Unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  HungTree tree;
  ASSERT_TRUE(tree.mount.ok());
  const TempTree& t = tree.t;
  HttpServer exporter = Exporter(t, t.Path("mnt"));
  ASSERT_TRUE(exporter.program.running()) << ReadText(t.Path("exporter.log"));
  const int idle_threads = Threads(exporter.program.pid());
  PrometheusServer server(prometheus, t, "prometheus", {exporter.port});
  // Ten scrapes or more, the hung chip's read in flight in all but the
  // first.
  int first_threads = -1;
  const bool scraped = WaitFor(
      [&] {
        const double n = server.Number("count_over_time(up[1m])");
        if (n >= 1 && first_threads < 0) first_threads = Threads(exporter.program.pid());
        return n >= 10 || !server.program.running();
      },
      seconds(60));
  const int last_threads = Threads(exporter.program.pid());
  ASSERT_TRUE(scraped) << ReadText(t.Path("prometheus.log"));
  std::printf("exporter threads: %d idle, %d after the first scrape, %d after %g scrapes\n",
              idle_threads, first_threads, last_threads, server.Number("count_over_time(up[1m])"));
  EXPECT_EQ(server.Number("min_over_time(up[1m])"), 1);
  const double slowest = server.Number("max_over_time(scrape_duration_seconds[1m])");
  std::printf("slowest scrape: %g s\n", slowest);
  EXPECT_LT(slowest, 1);
  EXPECT_EQ(server.Query("hwtemp_chip_scan_success{chip=\"platform_coretemp_1\"}"), "0");
  EXPECT_EQ(server.Query("hwtemp_chip_outcome{chip=\"platform_coretemp_1\",outcome=\"timed_out\"}"),
            "1");
  for (const Input& r : kInputReadings) {
    const std::string q =
        std::string("hwtemp_temp_celsius{chip=\"") + r.chip + "\",sensor=\"" + r.sensor + "\"}";
    if (std::string(r.chip) == "platform_coretemp_1") continue;
    EXPECT_EQ(server.Query(q), std::to_string(static_cast<int>(r.celsius))) << q;
  }
  // One thread holds the hung read, whatever the number of scrapes; the
  // rest are the server's connection and the exporter's own.
  EXPECT_LE(last_threads, first_threads);
  EXPECT_LE(last_threads, idle_threads + 2);
  // A stop ends it on time, the hung read still in flight: the port closes.
  ASSERT_EQ(kill(exporter.program.pid(), SIGTERM), 0);
  EXPECT_TRUE(WaitFor([&] { return !HttpGet(exporter.port, "/", seconds(1)); }, seconds(2)));
  tree.mount.ReleaseHangs();
}

// The shipped alert rules in a real Prometheus that scrapes the endpoint on
// a host without hardware monitoring: hwtemp_chips is 0, and HwtempNoChips
// fires once its for: has passed (promtool's unit test has every rule's
// cases; this one is the whole path).
TEST(ServiceTest, PrometheusFiresTheNoChipsAlertOnAHostWithoutHardwareMonitoring) {
  FIND_OR_SKIP(prometheus, "prometheus");
  TempTree t;
  t.Dir("sys/class/net");  // a sysfs, with no class/hwmon
  HttpServer exporter = Exporter(t, t.Path("sys"));
  ASSERT_TRUE(exporter.program.running()) << ReadText(t.Path("exporter.log"));
  PrometheusServer server(prometheus, t, "prometheus", {exporter.port},
                          HWTEMP_SOURCE_DIR "/packaging/prometheus/hwtemp.rules.yml");
  ASSERT_TRUE(WaitFor([&] { return server.Query("hwtemp_chips") == "0"; }, seconds(30)))
      << ReadText(t.Path("prometheus.log"));
  const auto scraped = std::chrono::steady_clock::now();
  // Its for: is a minute; past it, with room for the scrape and evaluation
  // intervals on a loaded machine.
  const std::string firing = "ALERTS{alertname=\"HwtempNoChips\",alertstate=\"firing\"}";
  const bool fired = WaitFor(
      [&] { return server.Query(firing) == "1" || !server.program.running(); }, seconds(100));
  std::printf("HwtempNoChips fired %.1f s after the first scrape seen\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - scraped).count());
  ASSERT_TRUE(fired) << ReadText(t.Path("prometheus.log"));
  EXPECT_EQ(
      server.Query("count(ALERTS{alertname=\"HwtempNoChips\",job=\"hwtemp\",instance=\"127.0.0.1:" +
                   std::to_string(exporter.port) + "\",severity=\"warning\"})"),
      "1");
  // No other rule fires there.
  EXPECT_EQ(server.Query("count(ALERTS{alertname!=\"HwtempNoChips\"})"), "");
}

// A real Prometheus scrapes the endpoint on the tree with every class: it
// has every family, each with all of its samples and its type (the energy
// counter's too), and the values as given.
TEST(ServiceTest, PrometheusScrapesEveryFamilyOfEveryClass) {
  FIND_OR_SKIP(prometheus, "prometheus");
  TempTree t;
  // The families and their samples, as one read gives them.
  std::map<std::string, int> samples;
  std::map<std::string, std::string> types;
  {
    std::istringstream in(
        hostinfo::testing::RunArgs(HWTEMP_EXPORT_BINARY, {"--root", kEveryClassTree}).out);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("# TYPE ", 0) == 0) {
        const size_t name_end = line.find(' ', 7);
        types[line.substr(7, name_end - 7)] = line.substr(name_end + 1);
      } else if (line[0] != '#') {
        ++samples[line.substr(0, line.find_first_of("{ "))];
      }
    }
  }
  ASSERT_GE(samples.size(), 60u);
  HttpServer exporter = Exporter(t, kEveryClassTree);
  ASSERT_TRUE(exporter.program.running()) << ReadText(t.Path("exporter.log"));
  PrometheusServer server(prometheus, t, "prometheus", {exporter.port});
  const auto counts = [&] {
    // {"metric":{"__name__":"NAME"},"value":[TIME,"COUNT"]} for each.
    const std::string answer =
        HttpGet(
            server.port,
            "/api/v1/query?query=" + UrlEncode("count by (__name__) ({__name__=~\"hwtemp_.+\"})"),
            seconds(5))
            .value_or("");
    std::map<std::string, int> got;
    const std::string key = "\"__name__\":\"";
    for (size_t at = answer.find(key); at != std::string::npos; at = answer.find(key, at + 1)) {
      const size_t end = answer.find('"', at + key.size());
      const std::string name = answer.substr(at + key.size(), end - at - key.size());
      got[name] = std::stoi(FirstValue(answer.substr(end)));
    }
    return got;
  };
  std::map<std::string, int> got;
  WaitFor(
      [&] {
        got = counts();
        return got.size() > samples.size() || !server.program.running();
      },
      seconds(60));
  got.erase("hwtemp_scrape_duration_seconds");  // the endpoint's own
  EXPECT_EQ(got, samples) << ReadText(t.Path("prometheus.log"));
  // Each family's type, as Prometheus has it from the TYPE lines.
  const std::string metadata = HttpGet(server.port, "/api/v1/metadata", seconds(5)).value_or("");
  for (const auto& [name, type] : types) {
    EXPECT_NE(metadata.find("\"" + name + "\":[{\"type\":\"" + type + "\""), std::string::npos)
        << name << " " << type << "\n"
        << metadata;
  }
  EXPECT_EQ(types.at("hwtemp_energy_joules_total"), "counter");
  const struct {
    std::string query, want;
  } values[] = {
      {"hwtemp_fan_rpm{chip=\"platform_nct6775_2592\",sensor=\"fan1\"}", "1205"},
      {"hwtemp_pwm_ratio{chip=\"platform_nct6775_2592\",sensor=\"pwm2\"}", "1"},
      {"hwtemp_in_volts{chip=\"i2c_1_1_0040\",sensor=\"in1\"}", "12.008"},
      {"hwtemp_curr_amps{chip=\"i2c_1_1_0040\"}", "1.5"},
      {"hwtemp_power_watts{chip=\"i2c_1_1_0040\"}", "18.012"},
      {"hwtemp_power_crit_alarm{chip=\"i2c_1_1_0040\"}", "1"},
      {"hwtemp_energy_joules_total", "2350815.012345"},
      {"hwtemp_humidity_ratio", "0.455"},
      {"hwtemp_power_accuracy_ratio", "0.95"},
      {"hwtemp_intrusion_alarm{sensor=\"intrusion0\"}", "1"},
      {"hwtemp_temp_celsius{chip=\"i2c_2_2_0044\"}", "23.45"},
      {"hwtemp_chip_implausible_values{chip=\"platform_nct6775_2592\"}", "1"},
  };
  for (const auto& v : values) EXPECT_EQ(server.Query(v.query), v.want) << v.query;
}

// A real Prometheus scrapes the endpoint on the laptop tree: the join of
// the man page puts the drive's model on its temperature, keeping every
// temperature (every chip has its info series), and the zone's type comes
// to the zone's sensor by the same kind of join.
TEST(ServiceTest, PrometheusJoinsWhatEachChipIsOntoItsTemperatures) {
  FIND_OR_SKIP(prometheus, "prometheus");
  TempTree t;
  HttpServer exporter = Exporter(t, HWTEMP_SOURCE_DIR "/testdata/thermal-laptop/sys");
  ASSERT_TRUE(exporter.program.running()) << ReadText(t.Path("exporter.log"));
  PrometheusServer server(prometheus, t, "prometheus", {exporter.port});
  const std::string join = "hwtemp_temp_celsius * on(chip) group_left(model) hwtemp_chip_info";
  ASSERT_TRUE(WaitFor([&] { return !server.Query("hwtemp_chip_info").empty(); }, seconds(60)))
      << ReadText(t.Path("prometheus.log"));
  // The answer's series, as {"metric":{...},"value":[TIME,"VALUE"]}.
  const auto answer = [&](const std::string& q) {
    return HttpGet(server.port, "/api/v1/query?query=" + UrlEncode(q), seconds(5)).value_or("");
  };
  const std::string nvme = answer(join + " and on(chip) hwtemp_chip_info{chip=\"nvme_nvme0\"}");
  EXPECT_NE(nvme.find("\"model\":\"Samsung SSD 970 EVO Plus 1TB\""), std::string::npos) << nvme;
  EXPECT_EQ(FirstValue(nvme), "38.85") << nvme;
  // Every temperature is kept, the drive's with a model.
  EXPECT_EQ(server.Query("count(hwtemp_temp_celsius)"), "5");
  EXPECT_EQ(server.Query("count(" + join + ")"), "5");
  EXPECT_EQ(server.Query("count((" + join + ") and on(chip) hwtemp_chip_info{model!=\"\"})"), "1");
  const std::string zones =
      "hwtemp_temp_celsius * on(chip, sensor) group_left(type) hwtemp_thermal_zone_info";
  const std::string acpitz = answer(zones +
                                    " and on(chip, sensor) hwtemp_thermal_zone_info"
                                    "{zone=\"thermal_zone1\"}");
  EXPECT_NE(acpitz.find("\"type\":\"acpitz\""), std::string::npos) << acpitz;
  EXPECT_EQ(FirstValue(acpitz), "29.8") << acpitz;
  EXPECT_EQ(server.Query("count(" + zones + ")"), "3");
  EXPECT_EQ(server.Query("hwtemp_host_info{product_name=\"20XW0055GE\"}"), "1");
}

TEST(ServiceTest, TwoPrometheusServersScrapingAtOnceCauseOneReadPerFilePerPass) {
  FIND_OR_SKIP(prometheus, "prometheus");
  const std::string why = SlowMount::Unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  TempTree t;
  fs::copy(kTree, t.Path("src"), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  // A slow chip keeps each pass open long enough for the other server's
  // scrape, due at the same moment, to join it.
  const SlowMount mount(t.Path("src"), t.Path("mnt"), std::string("300 ") + kHungFile + "\n");
  ASSERT_TRUE(mount.ok());
  HttpServer exporter = Exporter(t, t.Path("mnt"));
  const std::string counted = "devices/platform/coretemp.0/hwmon/hwmon0/temp1_input";
  mount.ResetReads();
  PrometheusServer a(prometheus, t, "a", {exporter.port});
  PrometheusServer b(prometheus, t, "b", {exporter.port});
  double scrapes_a = 0, scrapes_b = 0;
  WaitFor(
      [&] {
        scrapes_a = a.Number("count_over_time(up[5m])");
        scrapes_b = b.Number("count_over_time(up[5m])");
        return (scrapes_a >= 8 && scrapes_b >= 8) || !a.program.running() || !b.program.running();
      },
      seconds(60));
  ASSERT_GE(scrapes_a, 8) << ReadText(t.Path("a.log"));
  ASSERT_GE(scrapes_b, 8) << ReadText(t.Path("b.log"));
  const auto reads = mount.ReadCounts();
  const long file_reads = reads.count(counted) != 0 ? reads.at(counted) : 0;
  std::printf("scrapes: %g and %g; reads of %s: %ld\n", scrapes_a, scrapes_b, counted.c_str(),
              file_reads);
  // One read per pass: as many as the scrapes of the busier server, give or
  // take the one in flight at each end, far from the sum.
  EXPECT_GE(file_reads, std::min(scrapes_a, scrapes_b) - 2);
  EXPECT_LE(file_reads, std::max(scrapes_a, scrapes_b) + 2);
}

TEST(ServiceTest, TheTextfileUnitsCommandKeepsNodeExportersFileFreshWhileAChipHangs) {
  FIND_OR_SKIP(node_exporter, "prometheus-node-exporter", "node_exporter");
  const std::string why = SlowMount::Unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  HungTree tree;
  ASSERT_TRUE(tree.mount.ok());
  const TempTree& t = tree.t;
  t.Dir("textfile");
  // As the unit runs it, every second rather than 15.
  BackgroundProgram writer({HWTEMP_EXPORT_BINARY, "--root", t.Path("mnt"), "--interval", "1",
                            "--timeout", "0.5", "--output", t.Path("textfile/hwtemp.prom")},
                           t.Path("writer.log"));
  NodeExporter exporter(node_exporter, t, t.Path("textfile"));
  std::set<double> mtimes;
  std::string page;
  WaitFor(
      [&] {
        page = exporter.Metrics();
        for (const auto& [key, value] : Samples(page, "node_textfile_mtime_seconds")) {
          if (key.find("hwtemp.prom") != std::string::npos) mtimes.insert(value);
        }
        return mtimes.size() >= 3 || !writer.running();
      },
      seconds(30));
  EXPECT_GE(mtimes.size(), 3u) << page << ReadText(t.Path("writer.log"));
  const auto samples = Samples(page, "hwtemp_chip_scan_success");
  EXPECT_EQ(samples.at("hwtemp_chip_scan_success{chip=\"platform_coretemp_1\"}"), 0) << page;
  EXPECT_EQ(samples.at("hwtemp_chip_scan_success{chip=\"platform_coretemp_0\"}"), 1) << page;
  ASSERT_EQ(kill(writer.pid(), SIGTERM), 0);
  tree.mount.ReleaseHangs();
}

}  // namespace
