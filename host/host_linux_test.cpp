#include "host/host_linux.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "host/scan.h"
#include "host/sensors.h"
#include "platform/match.h"
#include "platform/ordered_runner.h"
#include "platform/watchdog.h"
#include "testing/slow_mount.h"
#include "testing/temp_tree.h"

namespace hostinfo::host {
namespace {

using hostinfo::testing::TempTree;
using Readings = std::vector<TemperatureStat>;
using Files = std::vector<std::pair<std::string, std::string>>;

// The scan's one-pass match of attribute file names agrees with the
// general pattern, and finds the same first "_" that the key is split at.
TEST(TempFileUnderscoreTest, AgreesWithThePattern) {
  using namespace std::string_literals;
  const platform::Pattern pattern(TempFilesElement());
  ASSERT_TRUE(pattern.ok());
  const std::string names[] = {"temp1_input",
                               "temp1_crit_alarm",
                               "temp10_label",
                               "temp_",
                               "temp__",
                               "temp_x",
                               "tempx_",
                               "temp",
                               "temp1",
                               "tem",
                               "te_mp1_input",
                               "Temp1_input",
                               "xtemp1_input",
                               "temp1input",
                               "temp1_",
                               "_temp1_input",
                               "temp\xff_input",
                               "temp\xc3\xa9_max",
                               "temp1\0_input"s,
                               "temp\n1_input",
                               "temp*_*",
                               "temp?_[a]",
                               "",
                               "_",
                               "name",
                               "fan1_input",
                               "in0_input",
                               "temp1_input\xff",
                               "temp1.input",
                               "temp1__input"};
  for (const std::string& name : names) {
    const size_t want = pattern.MatchesEntry(name) ? name.find('_') : std::string::npos;
    EXPECT_EQ(TempFileUnderscore(name), want) << name;
  }
}

// HOST_SYS set to `value` (unset when empty) while the object lives, and
// unset after, whatever the test does meanwhile.
class ScopedHostSys {
 public:
  // The environment belongs to the whole process, so two of these alive at once interfere: the
  // first one destroyed unsets the variable for the other as well. A value set before the object
  // was made is not brought back.
  explicit ScopedHostSys(const std::string& value) {
    if (value.empty()) {
      unsetenv("HOST_SYS");
    } else {
      setenv("HOST_SYS", value.c_str(), 1);
    }
  }
  ~ScopedHostSys() { unsetenv("HOST_SYS"); }
  // A copy's destructor would unset HOST_SYS while the original still relies on it.
  ScopedHostSys(const ScopedHostSys&) = delete;
  ScopedHostSys& operator=(const ScopedHostSys&) = delete;
};

// A temporary sysfs root that HOST_SYS names while the object lives.
class SysRoot : public TempTree {
 public:
  // The base class is built before the member, so `root()` already names the tree when the
  // variable is set. Destruction runs the other way round: HOST_SYS is unset before the tree goes.
  SysRoot() : host_sys_(root()) {}
  // Inside the class this method's name hides the alias `Files`, so the parameter type has to be
  // written with its namespace.
  void Files(std::string_view dir, const hostinfo::host::Files& files) const {
    for (const auto& [name, content] : files) File(std::string(dir) + "/" + name, content);
  }

 private:
  const ScopedHostSys host_sys_;
};

constexpr std::string_view kChip = "class/hwmon/hwmon0";

// Pins how a key is put together. "Package id 0\n" loses its blanks and line end and is
// lower-cased to "packageid0", while the chip's name is merely trimmed at its ends. An empty label
// still takes its place, giving "coretemp__input" with two underscores, whereas a missing label
// file gives "coretemp_input". The wanted readings stand in scan order: `temp1_MAX_Hyst` comes
// before `temp1_crit_alarm` because 'M' sorts before 'c' in byte order.
TEST(SensorsTemperaturesTest, KeyComposition) {
  const struct {
    const char* what;
    Files files;
    Readings want;
  } cases[] = {
      {"label and name",
       {{"name", "coretemp\n"}, {"temp1_label", "Package id 0\n"}, {"temp1_input", "45000\n"}},
       {{"coretemp_packageid0_input", 45}}},
      {"no label file",
       {{"name", "coretemp\n"}, {"temp1_input", "45000\n"}},
       {{"coretemp_input", 45}}},
      {"empty label",
       {{"name", "coretemp"}, {"temp1_label", ""}, {"temp1_input", "45000"}},
       {{"coretemp__input", 45}}},
      {"white-space label",
       {{"name", "coretemp"}, {"temp1_label", " \t\n"}, {"temp1_input", "45000"}},
       {{"coretemp__input", 45}}},
      {"label keeps inner tabs, loses blanks",
       {{"name", "c"}, {"temp1_label", "  Core\t 0  X\n"}, {"temp1_input", "1000"}},
       {{"c_core\t0x_input", 1}}},
      {"name keeps case and inner blanks",
       {{"name", " My Chip \n"}, {"temp1_input", "1000"}},
       {{"My Chip_input", 1}}},
      {"attribute pieces joined and lower-cased",
       {{"name", "n"}, {"temp1_crit_alarm", "1"}, {"temp1_MAX_Hyst", "2000"}},
       {{"n_maxhyst", 2}, {"n_critalarm", 0.001}}},
      {"label of another sensor is not used",
       {{"name", "n"}, {"temp2_label", "Other"}, {"temp1_input", "1000"}},
       {{"n_input", 1}}},
      {"label files themselves are skipped",
       {{"name", "n"}, {"temp1_label", "L"}, {"temp1_label_x", "5"}, {"temp1_labelx", "5000"}},
       {{"n_l_labelx", 5}}},
      {"non-ASCII label lower-cased, invalid unit becomes U+FFFD",
       {{"name", "N\xff"}, {"temp1_label", "\xc3\x89t\xc3\xa9 \xff"}, {"temp1_input", "1000"}},
       {{"N\xff_\xc3\xa9t\xc3\xa9\xef\xbf\xbd_input", 1}}},
  };
  for (const auto& c : cases) {
    // A new tree for each case keeps one case's label and attribute files from being picked up by
    // the next.
    SysRoot sys;
    sys.Files(kChip, c.files);
    const auto [got, err] = SensorsTemperatures();
    // The streamed text is evaluated only when the check fails, so `err` is not dereferenced while
    // it is empty. The same holds for the other messages streamed this way.
    EXPECT_FALSE(err.has_value()) << c.what << ": " << err->Message();
    EXPECT_EQ(got, c.want) << c.what;
  }
}

// A label file that exists but cannot be read counts as an empty label and is no error: the key is
// "n", "_", nothing, "_", "input". Both sensors therefore get the same key, and their values 1 and
// 2 tell them apart.
TEST(SensorsTemperaturesTest, LabelThatOpensButFailsToReadGivesUnderscore) {
  SysRoot sys;
  sys.Files(kChip, {{"name", "n"}, {"temp1_input", "1000"}});
  // Two ways to fail after a successful open: a directory opens for reading but refuses the read,
  // and `/proc/self/mem` refuses a read at offset 0, where nothing is mapped.
  sys.Dir(std::string(kChip) + "/temp1_label");
  sys.Link(std::string(kChip) + "/temp2_label", "/proc/self/mem");
  sys.File(std::string(kChip) + "/temp2_input", "2000");
  const auto [got, err] = SensorsTemperatures();
  EXPECT_FALSE(err.has_value());
  EXPECT_EQ(got, (Readings{{"n__input", 1}, {"n__input", 2}}));
}

// Covers the number format at its edges. "1e400" is too large for a double and is skipped, while
// "-1e-400" is too small and becomes negative zero, which is kept. Hexadecimal is not accepted,
// but "nan" and the infinities are. A skipped value is not an error.
TEST(SensorsTemperaturesTest, Values) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const struct {
    const char* content;
    std::optional<double> want;  // nothing: skipped; a NaN: any NaN
  } cases[] = {
      {"45000\n", 45},
      {"-5000", -5},
      {" 27800 \n", 27.8},
      {"20016", 20.016},
      {"1", 0.001},
      {"N/A", std::nullopt},
      {"1e400", std::nullopt},
      {"", std::nullopt},
      {"-1e-400", -0.0},
      {"0x10", std::nullopt},
      {"nan", std::numeric_limits<double>::quiet_NaN()},
      {"Infinity", kInf},
      {"-inf", -kInf},
  };
  for (const auto& c : cases) {
    SysRoot sys;
    sys.Files(kChip, {{"name", "n"}, {"temp1_input", c.content}});
    const auto [got, err] = SensorsTemperatures();
    EXPECT_FALSE(err.has_value()) << c.content;
    if (!c.want) {
      EXPECT_TRUE(got.empty()) << c.content;
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << c.content;
    // A NaN is unequal to itself, so the comparison further down would fail even for the right
    // result.
    if (std::isnan(*c.want)) {
      EXPECT_TRUE(std::isnan(got[0].Temperature)) << c.content;
      continue;
    }
    // The comparison is exact: 27800 divided by 1000 has to give the very double that the literal
    // 27.8 stands for.
    EXPECT_EQ(got[0].Temperature, *c.want) << c.content;
    // Negative zero compares equal to zero, so the "-1e-400" case needs the sign checked
    // separately.
    EXPECT_EQ(std::signbit(got[0].Temperature), std::signbit(*c.want)) << c.content;
  }
}

TEST(SensorsTemperaturesTest, DeviceDirectoryOnlyWhenTheChipsHaveNoFiles) {
  {
    SysRoot sys;
    sys.Files("class/hwmon/hwmon0/device",
              {{"name", "dev"}, {"temp1_label", "L"}, {"temp1_input", "1000"}});
    // This name lies beside the device directory and must not be used: the key starts with "dev",
    // from the directory that holds the attribute file.
    sys.File("class/hwmon/hwmon0/name", "chip");
    const auto [got, err] = SensorsTemperatures();
    EXPECT_FALSE(err.has_value());
    EXPECT_EQ(got, (Readings{{"dev_l_input", 1}}));
  }
  {
    // One chip with files of its own hides every chip's device directory,
    // even when its files are all skipped.
    SysRoot sys;
    // The fallback depends on file names, not on readings. `temp1_input` matches the pattern
    // although "N/A" yields nothing, so hwmon1's device directory is not looked at and the result
    // is empty.
    sys.Files("class/hwmon/hwmon0", {{"name", "a"}, {"temp1_input", "N/A"}});
    sys.Files("class/hwmon/hwmon1/device", {{"name", "b"}, {"temp1_input", "1000"}});
    const auto [got, err] = SensorsTemperatures();
    EXPECT_FALSE(err.has_value());
    EXPECT_TRUE(got.empty());
  }
}

// Byte order is not numeric order: hwmon10 comes before hwmon2 because '1' sorts before '2', and
// `temp10_input` before `temp1_crit` because '0' sorts before '_'. `temp1_crit` is a prefix of
// `temp1_crit_alarm` and so precedes it. `in0_input` does not match `temp*_*` and gives no
// reading.
TEST(SensorsTemperaturesTest, OrderIsByChipThenFileInByteOrder) {
  SysRoot sys;
  sys.Files("class/hwmon/hwmon2", {{"name", "c2"}, {"temp1_input", "1000"}});
  sys.Files("class/hwmon/hwmon10", {{"name", "c10"}, {"temp1_input", "1000"}});
  sys.Files("class/hwmon/hwmon0", {{"name", "c0"},
                                   {"temp1_input", "1000"},
                                   {"temp10_input", "2000"},
                                   {"temp1_crit", "3000"},
                                   {"in0_input", "9"},
                                   {"temp1_crit_alarm", "0"}});
  const auto [got, err] = SensorsTemperatures();
  EXPECT_FALSE(err.has_value());
  std::vector<std::string> keys;
  // Keys leave out the sensor number, so `temp10_input` and `temp1_input` both become "c0_input".
  // The text after the last colon of `String()`, such as "2}", is appended to show which of them
  // came first.
  for (const auto& r : got)
    keys.push_back(r.SensorKey + "=" + r.String().substr(r.String().rfind(':') + 1));
  EXPECT_EQ(keys, (std::vector<std::string>{"c0_input=2}", "c0_crit=3}", "c0_critalarm=0}",
                                            "c0_input=1}", "c10_input=1}", "c2_input=1}"}));
}

// The missing `name` of hwmon1 ends the scan: the reading of hwmon0 is kept and the error tells of
// hwmon1 alone, although hwmon2 is broken too.
TEST(SensorsTemperaturesTest, StopsAtTheFirstUnreadableNameOrValue) {
  SysRoot sys;
  sys.Files("class/hwmon/hwmon0", {{"name", "a"}, {"temp1_input", "1000"}});
  sys.Files("class/hwmon/hwmon1", {{"temp1_input", "2000"}});  // no name
  sys.Files("class/hwmon/hwmon2", {{"name", "c"}});
  sys.Dir("class/hwmon/hwmon2/temp1_input");  // would fail too, but is never read
  const auto [got, err] = SensorsTemperatures();
  EXPECT_EQ(got, (Readings{{"a_input", 1}}));
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->Message(),
            "open " + sys.root() + "/class/hwmon/hwmon1/name: no such file or directory");
}

// In byte order `temp1_crit` comes before `temp1_input` and `temp1_max`. The failure at the second
// file therefore keeps the reading 1 before it and drops the good value 3 after it.
TEST(SensorsTemperaturesTest, UnreadableValueEndsTheScan) {
  SysRoot sys;
  sys.Files(kChip, {{"name", "n"}, {"temp1_crit", "1000"}, {"temp1_max", "3000"}});
  sys.Link(std::string(kChip) + "/temp1_input", "/proc/self/mem");
  const auto [got, err] = SensorsTemperatures();
  EXPECT_EQ(got, (Readings{{"n_crit", 1}}));
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->Message(), "read " + sys.Path(kChip) + "/temp1_input: input/output error");
}

// A chip with a `name` but no temperature files is an ordinary result, not a failure.
TEST(SensorsTemperaturesTest, NothingToFind) {
  SysRoot sys;
  sys.Dir("class/hwmon/hwmon0");
  sys.File("class/hwmon/hwmon0/name", "n");
  const auto [got, err] = SensorsTemperatures();
  EXPECT_TRUE(got.empty());
  EXPECT_FALSE(err.has_value());
}

// HOST_SYS is used as a pattern. "a[b" has an unclosed bracket and is malformed; "a[[]b" and
// "a\[b" are two ways to write the literal bracket. "a?b" leaves out "ab", since '?' takes exactly
// one character. "a*" finds both trees, with "a[b" first because '[' sorts before 'b'. In the last
// case the parent directory does not exist, so the bad part is never compared with a name.
TEST(SensorsTemperaturesTest, PatternCharactersInTheRoot) {
  TempTree t;
  t.File("a[b/class/hwmon/hwmon0/name", "n");
  t.File("a[b/class/hwmon/hwmon0/temp1_input", "1000");
  t.File("ab/class/hwmon/hwmon0/name", "other");
  t.File("ab/class/hwmon/hwmon0/temp1_input", "2000");
  const struct {
    std::string root;
    Readings want;
    const char* err;
  } cases[] = {
      {t.Path("a[b"), {}, "syntax error in pattern"},
      {t.Path("a[[]b"), {{"n_input", 1}}, nullptr},
      {t.Path("a\\[b"), {{"n_input", 1}}, nullptr},
      {t.Path("a?b"), {{"n_input", 1}}, nullptr},
      {t.Path("a*"), {{"n_input", 1}, {"other_input", 2}}, nullptr},
      {t.Path("missing/x["), {}, nullptr},  // nothing compared, nothing reported
  };
  for (const auto& c : cases) {
    const ScopedHostSys host_sys(c.root);
    // A default-made stop token has no stop state, so it can never ask for a stop.
    const auto [got, err] = SensorsTemperaturesWithContext(std::stop_token());
    EXPECT_EQ(got, c.want) << c.root;
    // Compared as a yes or no first, so that both a missing and an unexpected error are caught;
    // the text is looked at only when both sides have one.
    EXPECT_EQ(err.has_value(), c.err != nullptr) << c.root;
    if (err && c.err) {
      EXPECT_EQ(err->Message(), c.err);
    }
  }
}

// The command's line, written chip by chip, holds what the readings that
// `SensorsTemperatures` gathers make, blank-separated, and the same error:
// on chips alike and unlike, after a failure, with nothing found and with a
// malformed pattern.
TEST(AppendTemperaturesTest, WritesWhatTheGatheredReadingsMake) {
  TempTree t;
  const std::string many = "many/class/hwmon/hwmon";
  for (int chip = 0; chip < 3; ++chip) {
    t.File(many + std::to_string(chip) + "/name", chip == 1 ? "other\n" : "coretemp\n");
    for (int sensor = 1; sensor <= 3; ++sensor) {
      const std::string prefix = many + std::to_string(chip) + "/temp" + std::to_string(sensor);
      if (sensor != 2) t.File(prefix + "_label", "Core " + std::to_string(sensor) + "\n");
      t.File(prefix + "_input", std::to_string(40000 + 500 * sensor) + "\n");
      t.File(prefix + "_crit_alarm", "0\n");
      t.File(prefix + "_max", "x\n");  // no number: no reading
    }
  }
  t.File("failing/class/hwmon/hwmon0/name", "a");
  t.File("failing/class/hwmon/hwmon0/temp1_input", "1000");
  t.File("failing/class/hwmon/hwmon1/temp1_input", "2000");  // no name
  t.File("failing/class/hwmon/hwmon2/name", "c");
  t.File("failing/class/hwmon/hwmon2/temp1_input", "3000");
  t.File("escapes/class/hwmon/hwmon0/name", "q\"<&>\\\n");
  t.File("escapes/class/hwmon/hwmon0/temp1_input", "-1500");
  t.Dir("empty/class/hwmon/hwmon0");
  for (const std::string& root : {t.Path("many"), t.Path("failing"), t.Path("escapes"),
                                  t.Path("empty"), t.Path("missing"), t.Path("a[b")}) {
    const ScopedHostSys host_sys(root);
    const auto [readings, want_err] = SensorsTemperatures();
    if (root == t.Path("many")) {
      EXPECT_EQ(readings.size(), 18u);
    }
    std::string want = "[";
    for (size_t i = 0; i < readings.size(); ++i) {
      if (i > 0) want.push_back(' ');
      readings[i].AppendString(&want);
    }
    std::string line = "[";
    const auto [count, err] = AppendTemperatures(&line);
    EXPECT_EQ(line, want) << root;
    EXPECT_EQ(count, readings.size()) << root;
    ASSERT_EQ(err.has_value(), want_err.has_value()) << root;
    if (err) {
      EXPECT_EQ(err->Message(), want_err->Message()) << root;
    }
  }
}

// Each error the scan can give, with its code, path and failed step.
TEST(SensorsTemperaturesTest, ErrorsTellTheirCodePathAndStep) {
  const struct {
    const char* file;    // in hwmon0, made as below
    const char* target;  // link target; nullptr: a directory; "": left out
    std::errc code;
    common::Error::Step step;
    const char* message;  // '%' stands for the path
  } cases[] = {
      {"name", "", std::errc::no_such_file_or_directory, common::Error::Step::kOpen,
       "open %: no such file or directory"},
      {"name", nullptr, std::errc::is_a_directory, common::Error::Step::kRead,
       "read %: is a directory"},
      {"temp1_input", "temp1_input", std::errc::too_many_symbolic_link_levels,
       common::Error::Step::kOpen, "open %: too many levels of symbolic links"},
      {"temp1_input", "/proc/self/mem", std::errc::io_error, common::Error::Step::kRead,
       "read %: input/output error"},
      {"temp1_input", "/dev/zero", std::errc::file_too_large, common::Error::Step::kRead,
       "read %: file too large"},
  };
  for (const auto& c : cases) {
    TempTree t;
    const std::string file = std::string(kChip) + "/" + c.file;
    // The file that the case does not break is made as a good one, so the scan can fail only at
    // the file under test.
    if (std::string(c.file) != "name") t.File(std::string(kChip) + "/name", "n");
    if (std::string(c.file) != "temp1_input") t.File(std::string(kChip) + "/temp1_input", "1");
    if (c.target == nullptr) {
      t.Dir(file);
    } else if (*c.target != '\0') {
      // A link `temp1_input` that points to `temp1_input` resolves to itself, which makes the open
      // fail with too many levels. `/dev/zero` opens and never ends, so the reader has to give up
      // at a size limit.
      t.Link(file, c.target);
    }
    const auto [got, err] = SensorsTemperaturesAt(t.root());
    ASSERT_TRUE(err.has_value()) << c.file;
    EXPECT_EQ(err->Code(), c.code) << err->Message();
    // Comparing with a `std::errc` goes by meaning and would also accept a code of the generic
    // category, so the category is checked on its own.
    EXPECT_EQ(err->Code().category(), std::system_category());
    EXPECT_EQ(err->Path(), t.Path(file));
    EXPECT_EQ(err->FailedStep(), c.step) << err->Message();
    std::string message = c.message;
    message.replace(message.find('%'), 1, t.Path(file));
    EXPECT_EQ(err->Message(), message);
  }
  TempTree t;
  t.File("r[/class/hwmon/hwmon0/name", "n");
  // The lambda limits the life of the variable to this one scan.
  const auto [got, err] = [&t] {
    const ScopedHostSys host_sys(t.Path("r["));
    return SensorsTemperatures();
  }();
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->Message(), "syntax error in pattern");
  // A malformed pattern comes from no system call and concerns no file: the code is zero, the path
  // empty and no step is named.
  EXPECT_FALSE(err->Code());
  EXPECT_EQ(err->Path(), "");
  EXPECT_EQ(err->FailedStep(), common::Error::Step::kNone);
}

TEST(SensorsTemperaturesAtTest, RootIsTakenLiterally) {
  TempTree t;
  // Read as a pattern, this text would match both decoys below. For "s1abx", '[1]' takes "1", '*'
  // takes "a", '?' takes "b" and the escaped x takes "x". For "s1ab\x", '*' takes "ab" and '?' the
  // backslash. A reading of 2 or 3 would thus show that the root was not taken literally.
  const std::string odd = "s[1]*?\\x";
  t.File(odd + "/class/hwmon/hwmon0/name", "odd");
  t.File(odd + "/class/hwmon/hwmon0/temp1_input", "1000");
  // What the same text matches as a pattern.
  t.File("s1ab\\x/class/hwmon/hwmon0/name", "pattern");
  t.File("s1ab\\x/class/hwmon/hwmon0/temp1_input", "2000");
  t.File("s1abx/class/hwmon/hwmon0/name", "pattern");
  t.File("s1abx/class/hwmon/hwmon0/temp1_input", "3000");
  {
    const ScopedHostSys host_sys("/nonexistent");  // not read
    // Three spellings of the same directory; a trailing slash or "//." must not change the result.
    for (const std::string& root : {t.Path(odd), t.Path(odd) + "/", t.Path(odd) + "//."}) {
      const auto [got, err] = SensorsTemperaturesAt(root);
      EXPECT_FALSE(err.has_value()) << root;
      EXPECT_EQ(got, (Readings{{"odd_input", 1}})) << root;
    }
  }
  // No directory bears this exact name, and a root that does not exist is an empty result without
  // an error.
  const auto [missing, missing_err] = SensorsTemperaturesAt(t.Path("s[1]"));
  EXPECT_TRUE(missing.empty());
  EXPECT_FALSE(missing_err.has_value());
}

TEST(SensorsTemperaturesAtTest, RelativeRootStaysRelativeInErrors) {
  TempTree t;
  // The chip has no `name` file on purpose: the error is what makes the path visible to the test.
  t.File("hostsys/class/hwmon/hwmon0/temp1_input", "1000");
  TemperaturesResult plain, dotted;
  {
    // The working directory is process-wide, so it is changed only for the two scans. The results
    // are declared outside the block in order to outlast it.
    const testing::InDirectory in(t.root());
    plain = SensorsTemperaturesAt("hostsys/");
    dotted = SensorsTemperaturesAt("./hostsys/../hostsys");
  }
  const auto& [got, err] = plain;
  const auto& dot_err = dotted.err;
  EXPECT_TRUE(got.empty());
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->Message(), "open hostsys/class/hwmon/hwmon0/name: no such file or directory");
  EXPECT_EQ(err->Path(), "hostsys/class/hwmon/hwmon0/name");
  ASSERT_TRUE(dot_err.has_value());
  // Both roots are shortened to "hostsys" before they are used, so "./hostsys/../hostsys" gives
  // the same path, code and text as "hostsys/".
  EXPECT_EQ(*dot_err, *err);
}

// The trees the tests use, each with its name.
std::vector<std::pair<std::string, std::string>> TestTrees(const TempTree& t) {
  std::vector<std::pair<std::string, std::string>> trees = {
      {"real machine", HWTEMP_SOURCE_DIR "/testdata/node-exporter/sys"},
      {"example", HWTEMP_SOURCE_DIR "/examples/desktop-sys"},
      {"missing", t.Path("missing")},
  };
  // Failures in the first, a middle and the last chip, and in two chips:
  // each of hwmon0 to hwmon3 has a crit and an input file.
  const struct {
    const char* name;
    std::vector<std::string> broken;  // "N/name" or "N/temp1_input"
  } cases[] = {
      {"no failure", {}},
      {"first chip's name", {"0/name"}},
      {"middle chip's value", {"1/temp1_input"}},
      {"last chip's name", {"3/name"}},
      {"two chips", {"1/name", "2/temp1_crit"}},
      {"two values of one chip", {"2/temp1_crit", "2/temp1_input"}},
  };
  for (const auto& c : cases) {
    const std::string root = t.Path(c.name);
    for (int i = 0; i < 4; ++i) {
      const std::string chip = "class/hwmon/hwmon" + std::to_string(i);
      // `File` takes a path relative to the tree while `root` is absolute, so the tree's own root
      // and the slash after it are cut off.
      t.File(root.substr(t.root().size() + 1) + "/" + chip + "/name", "c" + std::to_string(i));
      t.File(root.substr(t.root().size() + 1) + "/" + chip + "/temp1_crit", "9000");
      t.File(root.substr(t.root().size() + 1) + "/" + chip + "/temp1_input",
             std::to_string(i * 1000));
    }
    for (const std::string& b : c.broken) {
      const std::string file = root + "/class/hwmon/hwmon" + b;
      // A broken `name` is simply missing, so its open fails. A broken value file is replaced by a
      // directory of the same name, which still matches the pattern and opens, but fails to read.
      std::filesystem::remove(file);
      if (b.find("name") == std::string::npos) std::filesystem::create_directory(file);
    }
    trees.emplace_back(c.name, root);
  }
  return trees;
}

TEST(SensorsTemperaturesAtTest, EqualsTheEnvironmentScanForPlainRoots) {
  TempTree t;
  auto trees = TestTrees(t);
  // For the empty root `ScopedHostSys` unsets the variable, so this entry compares the scan's
  // default with the root "/sys".
  trees.emplace_back("default root", "");
  for (const auto& [what, root] : trees) {
    SCOPED_TRACE(what);
    // The variable is gone again when the lambda returns, so the second scan cannot get its root
    // from the environment.
    const auto [env_readings, env_err] = [](const std::string& r) {
      const ScopedHostSys host_sys(r);
      return SensorsTemperatures();
    }(root);
    const auto [readings, err] = SensorsTemperaturesAt(root);
    EXPECT_EQ(readings, env_readings);
    EXPECT_EQ(err, env_err);
  }
}

// On every test tree: what ScanTemperatures gives agrees with
// SensorsTemperaturesAt, as its interface says.
TEST(ScanTemperaturesTest, AgreesWithTheScanThatStops) {
  TempTree t;
  for (const auto& [what, root] : TestTrees(t)) {
    SCOPED_TRACE(what);
    const auto [readings, err] = SensorsTemperaturesAt(root);
    const TemperatureScan scan = ScanTemperatures(root);
    EXPECT_EQ(scan.Errors.empty(), !err.has_value());
    if (!err) {
      EXPECT_EQ(scan.Temperatures, readings);
      continue;
    }
    // Has to end the test on failure, because `front()` of an empty vector is undefined.
    ASSERT_FALSE(scan.Errors.empty());
    EXPECT_EQ(scan.Errors.front(), *err);
    // Guards the iterator arithmetic below, which would run past the end if the scan that goes on
    // had fewer readings than the one that stops.
    ASSERT_LE(readings.size(), scan.Temperatures.size());
    EXPECT_EQ(Readings(scan.Temperatures.begin(),
                       scan.Temperatures.begin() + static_cast<std::ptrdiff_t>(readings.size())),
              readings);
  }
}

// With no deadline, ReadSensors reads what ScanTemperatures reads, file for
// file, on every test tree, but for the readings of chips whose `name`
// cannot be read, which it keeps.
TEST(ReadSensorsTest, ReadsWhatScanTemperaturesReads) {
  TempTree t;
  for (const auto& [what, root] : TestTrees(t)) {
    SCOPED_TRACE(what);
    const TemperatureScan scan = ScanTemperatures(root);
    SensorOptions options;
    options.Root = root;
    const SensorReport report = ReadSensors(options);
    Readings got;
    for (const SensorReading& r : report.Readings) {
      // These readings are dropped from the comparison because `ScanTemperatures` gives none for
      // such a chip.
      if (r.Name.empty()) continue;  // a chip without its name
      got.push_back({r.Key, r.Value});
      EXPECT_EQ(r.Value, r.Raw / 1000.0);
      EXPECT_EQ(r.Path.substr(0, root.size()), root);
    }
    EXPECT_EQ(got, scan.Temperatures);
    EXPECT_EQ(report.Errors, scan.Errors);
  }
}

// Uses the same broken trees, but states the wanted readings and failed paths outright, so a fault
// shared by both scans would still show.
TEST(ScanTemperaturesTest, GoesOnPastEveryFailure) {
  TempTree t;
  const auto trees = TestTrees(t);
  const auto root_of = [&](const std::string& name) {
    for (const auto& [what, root] : trees) {
      if (what == name) return root;
    }
    // An unknown name gives an empty root, which stands for the machine's own "/sys". The names in
    // the cases below must therefore match those in `TestTrees` exactly.
    return std::string();
  };
  // Builds what a tree of four chips gives without the broken parts, crit before input as the scan
  // sorts them. For example, skipping chip 1 and "2/temp1_crit" leaves c0_crit 9, c0_input 0,
  // c2_input 2, c3_crit 9 and c3_input 3.
  const auto all_but = [](std::vector<int> skip_chips, std::vector<std::string> skip_files) {
    Readings want;
    for (int i = 0; i < 4; ++i) {
      if (std::find(skip_chips.begin(), skip_chips.end(), i) != skip_chips.end()) continue;
      const std::string c = "c" + std::to_string(i);
      if (std::find(skip_files.begin(), skip_files.end(), std::to_string(i) + "/temp1_crit") ==
          skip_files.end()) {
        want.push_back({c + "_crit", 9});
      }
      if (std::find(skip_files.begin(), skip_files.end(), std::to_string(i) + "/temp1_input") ==
          skip_files.end()) {
        want.push_back({c + "_input", static_cast<double>(i)});
      }
    }
    return want;
  };
  const struct {
    const char* tree;
    Readings want;
    std::vector<std::string> errors;  // paths below the tree's hwmon directory
  } cases[] = {
      {"no failure", all_but({}, {}), {}},
      {"first chip's name", all_but({0}, {}), {"hwmon0/name"}},
      {"middle chip's value", all_but({}, {"1/temp1_input"}), {"hwmon1/temp1_input"}},
      {"last chip's name", all_but({3}, {}), {"hwmon3/name"}},
      {"two chips", all_but({1}, {"2/temp1_crit"}), {"hwmon1/name", "hwmon2/temp1_crit"}},
      {"two values of one chip",
       all_but({}, {"2/temp1_crit", "2/temp1_input"}),
       {"hwmon2/temp1_crit", "hwmon2/temp1_input"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tree);
    const std::string hwmon = root_of(c.tree) + "/class/hwmon/";
    const TemperatureScan scan = ScanTemperatures(root_of(c.tree));
    EXPECT_EQ(scan.Temperatures, c.want);
    std::vector<std::string> paths;
    for (const common::Error& e : scan.Errors) paths.push_back(e.Path());
    std::vector<std::string> want_paths;
    for (const std::string& e : c.errors) want_paths.push_back(hwmon + e);
    EXPECT_EQ(paths, want_paths);
  }
}

// A slow chip that fails holds back neither the later chips' readings nor
// their order.
TEST(ScanTemperaturesTest, SlowFailingChipHoldsNothingBack) {
  const std::string why = testing::SlowMount::Unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  TempTree t;
  Readings want;
  for (int i = 0; i < 4; ++i) {
    const std::string chip = "src/class/hwmon/hwmon" + std::to_string(i);
    t.File(chip + "/name", "c" + std::to_string(i));
    t.File(chip + "/temp1_crit", "9000");
    t.File(chip + "/temp1_input", std::to_string(i * 1000));
    want.push_back({"c" + std::to_string(i) + "_crit", 9});
    // The input file of hwmon0 is the one that fails, so it has no wanted reading; the chip's crit
    // value still counts.
    if (i > 0) want.push_back({"c" + std::to_string(i) + "_input", static_cast<double>(i)});
  }
  // The first chip is both the slowest and the failing one, so later chips can finish before it
  // and their readings still have to come after its own. The 61 at the end of its line is ENODATA
  // on Linux, the error checked below.
  const testing::SlowMount mount(t.Path("src"), t.Path("mnt"),
                                 "200 class/hwmon/hwmon0/temp1_input 61\n"
                                 "100 class/hwmon/hwmon2/temp1_crit\n");
  ASSERT_TRUE(mount.ok());
  const TemperatureScan scan = ScanTemperatures(t.Path("mnt"));
  EXPECT_EQ(scan.Temperatures, want);
  ASSERT_EQ(scan.Errors.size(), 1u);
  EXPECT_EQ(scan.Errors[0].Message(),
            "read " + t.Path("mnt") + "/class/hwmon/hwmon0/temp1_input: no data available");
  EXPECT_EQ(scan.Errors[0].Code(), std::errc::no_message_available);
}

// Chips hwmon0 to hwmon<n-1> under src/, each with one input that slowfs
// answers after `ms`; returns the slow files for `SlowMount`.
std::string SlowChips(const TempTree& t, int n, int ms) {
  std::string delays;
  for (int i = 0; i < n; ++i) {
    const std::string chip = "class/hwmon/hwmon" + std::to_string(i);
    t.File("src/" + chip + "/name", "c" + std::to_string(i));
    t.File("src/" + chip + "/temp1_input", std::to_string(1000 * i));
    delays += std::to_string(ms) + " " + chip + "/temp1_input\n";
  }
  return delays;
}

// The scan's helpers hold none of the program's descriptors: a pipe that
// another thread closes during a slow scan reaches its end while the scan
// still runs, not when it returns.
TEST(SensorsTemperaturesAtTest, ADescriptorClosedDuringASlowScanIsClosedAtOnce) {
  const std::string why = testing::SlowMount::Unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  TempTree t;
  const testing::SlowMount mount(t.Path("src"), t.Path("mnt"), SlowChips(t, 4, 500));
  ASSERT_TRUE(mount.ok());
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  using Clock = std::chrono::steady_clock;
  // Written by the reader thread and read by the test's own thread.
  std::atomic<Clock::time_point> eof{};
  std::thread reader([&] {
    char c;
    // `read` returns 0 only once no open descriptor of the write end is left. A helper that held a
    // copy of it would keep this loop waiting until that helper ended.
    while (read(fds[0], &c, 1) > 0) {
    }
    eof.store(Clock::now());
  });
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    close(fds[1]);
  });
  const auto [readings, err] = SensorsTemperaturesAt(t.Path("mnt"));
  // Taken before the joins, so that waiting for the two threads does not count as scan time.
  const Clock::time_point returned = Clock::now();
  closer.join();
  reader.join();
  close(fds[0]);
  EXPECT_FALSE(err.has_value());
  EXPECT_EQ(readings.size(), 4u);
  // The pipe is closed after about 100 ms, while a single slow read lasts 500 ms. Even a fully
  // parallel scan thus leaves about 400 ms between the two, of which 200 are asked for.
  EXPECT_LT(eof.load() + std::chrono::milliseconds(200), returned);
}

// Slow sensors of separate chips are read at the same time.
TEST(SensorsTemperaturesAtTest, SlowChipsAreReadAtOnce) {
  const std::string why = testing::SlowMount::Unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  TempTree t;
  const testing::SlowMount mount(t.Path("src"), t.Path("mnt"), SlowChips(t, 4, 200));
  ASSERT_TRUE(mount.ok());
  const auto [readings, err] = SensorsTemperaturesAt(t.Path("mnt"));
  EXPECT_FALSE(err.has_value());
  EXPECT_EQ(readings.size(), 4u);
  // Counts overlapping reads instead of measuring the elapsed time, which would depend on the load
  // of the machine.
  EXPECT_GE(mount.MostReadsAtOnce(), 2);
}

// A page-cached tree keeps the calling thread on its CPU, even where one
// attribute file takes a millisecond (a value after a mebibyte of blanks):
// no helper is brought in.
TEST(SensorsTemperaturesAtTest, APageCachedTreeBringsInNoHelper) {
  TempTree t;
  // 1,048,568 blanks and five digits, three bytes short of a mebibyte. Parsing has to pass over
  // the blanks, which costs CPU time without any waiting.
  const std::string value = std::string((1 << 20) - 8, ' ') + "45000";
  for (int i = 0; i < 8; ++i) {
    const std::string chip = "class/hwmon/hwmon" + std::to_string(i);
    t.File(chip + "/name", "c" + std::to_string(i));
    for (int s = 1; s <= 4; ++s) t.File(chip + "/temp" + std::to_string(s) + "_input", value);
  }
  // A loaded machine may keep the thread off its CPU for a few looks,
  // which brings in a helper or more in that run; taking busy threads for
  // waiting ones would bring in one for nearly every chip in every run.
  const long fewest = testing::FewestOf(5, 1, [&] {
    // The count runs on through the whole process, so only its growth during this scan matters.
    const long before = platform::HelperCountsNow().started;
    const auto [readings, err] = SensorsTemperaturesAt(t.root());
    EXPECT_FALSE(err.has_value());
    EXPECT_EQ(readings.size(), 32u);
    return platform::HelperCountsNow().started - before;
  });
  EXPECT_LE(fewest, 1);
}

}  // namespace
}  // namespace hostinfo::host

namespace hostinfo::host {
namespace {

// Listing the directory takes a descriptor itself, which is counted too, so the result is one
// above what was open before. A path is never empty here; the test merely uses `e` and adds one
// for each entry.
size_t OpenDescriptorCount() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) n += !e.path().empty();
  return n;
}

// With about twenty descriptors to spare, the readings are those of the
// page-cached tree and slow chips are still read at once. Helpers have file
// tables of their own, so none runs out; where they share the program's (as
// on older kernels), a helper that runs out stops taking chips, so that the
// others go on and only a few chips are read again alone. (Each test runs in
// a process of its own, so the lower limit touches no other.)
TEST(SensorsTemperaturesAtTest, FewDescriptorsKeepSlowChipsReadAtOnce) {
  const std::string why = testing::SlowMount::Unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  TempTree t;
  const testing::SlowMount mount(t.Path("src"), t.Path("mnt"), SlowChips(t, 40, 100));
  ASSERT_TRUE(mount.ok());
  // Read straight from src/, past the slow mount and before the limit is lowered: the reference
  // for both rounds.
  const auto cached = SensorsTemperaturesAt(t.Path("src"));
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "one file table" : "tables of their own");
    platform::ShareFileTableForTests(shared);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
    // without privileges.
    low.rlim_cur = OpenDescriptorCount() + 20;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    const long reruns = platform::TasksRunAgainAlone();
    // Without this the second round could pass on the peak of the first.
    mount.ResetMostReadsAtOnce();
    const auto slow = SensorsTemperaturesAt(t.Path("mnt"));
    const long reran = platform::TasksRunAgainAlone() - reruns;
    // Put back before the checks, so that they and the next round run with the normal limit.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    platform::ShareFileTableForTests(false);
    EXPECT_EQ(slow.value, cached.value);
    EXPECT_FALSE(slow.err.has_value()) << slow.err->Message();
    EXPECT_GE(mount.MostReadsAtOnce(), 3);
    // With tables of their own the helpers cannot use up the program's descriptors, so no chip may
    // need a second run. With one shared table, up to 10 of the 40 may.
    EXPECT_LE(reran, shared ? 10 : 0);
  }
}

}  // namespace
}  // namespace hostinfo::host
