#include "host/host_linux.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <utility>
#include <vector>

#include "testing/temp_tree.h"

namespace hostinfo::host {
namespace {

using hostinfo::testing::TempTree;
using Readings = std::vector<TemperatureStat>;
using Files = std::vector<std::pair<std::string, std::string>>;

// A temporary sysfs root that HOST_SYS names while the object lives.
class SysRoot : public TempTree {
 public:
  SysRoot() { setenv("HOST_SYS", root().c_str(), 1); }
  ~SysRoot() { unsetenv("HOST_SYS"); }
  void Files(std::string_view dir, const hostinfo::host::Files& files) const {
    for (const auto& [name, content] : files) File(std::string(dir) + "/" + name, content);
  }
};

constexpr std::string_view kChip = "class/hwmon/hwmon0";

TEST(SensorsTemperaturesTest, KeyComposition) {
  const struct {
    const char* what;
    Files files;
    Readings want;
  } cases[] = {
      {"label and name",
       {{"name", "coretemp\n"}, {"temp1_label", "Package id 0\n"}, {"temp1_input", "45000\n"}},
       {{"coretemp_packageid0_input", 45}}},
      {"no label file", {{"name", "coretemp\n"}, {"temp1_input", "45000\n"}}, {{"coretemp_input", 45}}},
      {"empty label", {{"name", "coretemp"}, {"temp1_label", ""}, {"temp1_input", "45000"}},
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
    SysRoot sys;
    sys.Files(kChip, c.files);
    const auto [got, err] = SensorsTemperatures();
    EXPECT_FALSE(err.has_value()) << c.what << ": " << err->Message();
    EXPECT_EQ(got, c.want) << c.what;
  }
}

TEST(SensorsTemperaturesTest, LabelThatOpensButFailsToReadGivesUnderscore) {
  SysRoot sys;
  sys.Files(kChip, {{"name", "n"}, {"temp1_input", "1000"}});
  sys.Dir(std::string(kChip) + "/temp1_label");
  sys.Link(std::string(kChip) + "/temp2_label", "/proc/self/mem");
  sys.File(std::string(kChip) + "/temp2_input", "2000");
  const auto [got, err] = SensorsTemperatures();
  EXPECT_FALSE(err.has_value());
  EXPECT_EQ(got, (Readings{{"n__input", 1}, {"n__input", 2}}));
}

TEST(SensorsTemperaturesTest, Values) {
  const struct {
    const char* content;
    std::optional<double> want;  // nothing: skipped
  } cases[] = {
      {"45000\n", 45},    {"-5000", -5},      {" 27800 \n", 27.8}, {"20016", 20.016},
      {"1", 0.001},       {"N/A", std::nullopt}, {"1e400", std::nullopt}, {"", std::nullopt},
      {"-1e-400", -0.0},  {"0x10", std::nullopt},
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
    EXPECT_EQ(got[0].Temperature, *c.want) << c.content;
    EXPECT_EQ(std::signbit(got[0].Temperature), std::signbit(*c.want)) << c.content;
  }
  for (const char* word : {"nan", "Infinity", "-inf"}) {
    SysRoot sys;
    sys.Files(kChip, {{"name", "n"}, {"temp1_input", word}});
    const auto [got, err] = SensorsTemperatures();
    ASSERT_EQ(got.size(), 1u) << word;
    EXPECT_FALSE(std::isfinite(got[0].Temperature)) << word;
  }
}

TEST(SensorsTemperaturesTest, DeviceDirectoryOnlyWhenTheChipsHaveNoFiles) {
  {
    SysRoot sys;
    sys.Files("class/hwmon/hwmon0/device", {{"name", "dev"}, {"temp1_label", "L"}, {"temp1_input", "1000"}});
    sys.File("class/hwmon/hwmon0/name", "chip");
    const auto [got, err] = SensorsTemperatures();
    EXPECT_FALSE(err.has_value());
    EXPECT_EQ(got, (Readings{{"dev_l_input", 1}}));
  }
  {
    // One chip with files of its own hides every chip's device directory,
    // even when its files are all skipped.
    SysRoot sys;
    sys.Files("class/hwmon/hwmon0", {{"name", "a"}, {"temp1_input", "N/A"}});
    sys.Files("class/hwmon/hwmon1/device", {{"name", "b"}, {"temp1_input", "1000"}});
    const auto [got, err] = SensorsTemperatures();
    EXPECT_FALSE(err.has_value());
    EXPECT_TRUE(got.empty());
  }
}

TEST(SensorsTemperaturesTest, OrderIsByChipThenFileInByteOrder) {
  SysRoot sys;
  sys.Files("class/hwmon/hwmon2", {{"name", "c2"}, {"temp1_input", "1000"}});
  sys.Files("class/hwmon/hwmon10", {{"name", "c10"}, {"temp1_input", "1000"}});
  sys.Files("class/hwmon/hwmon0", {{"name", "c0"}, {"temp1_input", "1000"}, {"temp10_input", "2000"},
                                   {"temp1_crit", "3000"}, {"in0_input", "9"}, {"temp1_crit_alarm", "0"}});
  const auto [got, err] = SensorsTemperatures();
  EXPECT_FALSE(err.has_value());
  std::vector<std::string> keys;
  for (const auto& r : got) keys.push_back(r.SensorKey + "=" + r.String().substr(r.String().rfind(':') + 1));
  EXPECT_EQ(keys, (std::vector<std::string>{"c0_input=2}", "c0_crit=3}", "c0_critalarm=0}",
                                            "c0_input=1}", "c10_input=1}", "c2_input=1}"}));
}

TEST(SensorsTemperaturesTest, StopsAtTheFirstUnreadableNameOrValue) {
  SysRoot sys;
  sys.Files("class/hwmon/hwmon0", {{"name", "a"}, {"temp1_input", "1000"}});
  sys.Files("class/hwmon/hwmon1", {{"temp1_input", "2000"}});  // no name
  sys.Files("class/hwmon/hwmon2", {{"name", "c"}});
  sys.Dir("class/hwmon/hwmon2/temp1_input");  // would fail too, but is never read
  const auto [got, err] = SensorsTemperatures();
  EXPECT_EQ(got, (Readings{{"a_input", 1}}));
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->Message(), "open " + sys.root() + "/class/hwmon/hwmon1/name: no such file or directory");
}

TEST(SensorsTemperaturesTest, UnreadableValueEndsTheScan) {
  SysRoot sys;
  sys.Files(kChip, {{"name", "n"}, {"temp1_crit", "1000"}, {"temp1_max", "3000"}});
  sys.Link(std::string(kChip) + "/temp1_input", "/proc/self/mem");
  const auto [got, err] = SensorsTemperatures();
  EXPECT_EQ(got, (Readings{{"n_crit", 1}}));
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->Message(), "read " + sys.Path(kChip) + "/temp1_input: input/output error");
}

TEST(SensorsTemperaturesTest, NothingToFind) {
  SysRoot sys;
  sys.Dir("class/hwmon/hwmon0");
  sys.File("class/hwmon/hwmon0/name", "n");
  const auto [got, err] = SensorsTemperatures();
  EXPECT_TRUE(got.empty());
  EXPECT_FALSE(err.has_value());
}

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
    setenv("HOST_SYS", c.root.c_str(), 1);
    const auto [got, err] = SensorsTemperaturesWithContext(std::stop_token());
    EXPECT_EQ(got, c.want) << c.root;
    EXPECT_EQ(err.has_value(), c.err != nullptr) << c.root;
    if (err && c.err) {
      EXPECT_EQ(err->Message(), c.err);
    }
  }
  unsetenv("HOST_SYS");
}

}  // namespace
}  // namespace hostinfo::host
