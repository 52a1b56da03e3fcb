#include "host/sensor_key.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace hostinfo::host {
namespace {

TEST(AppendSensorKeyTest, Table) {
  const struct {
    const char* what;
    std::string_view name;
    // Without a value the key loses the label's underscore too; an empty label keeps it, hence
    // "n__input".
    std::optional<std::string_view> label;
    // Underscores go before lower-casing: E2 80 _ 80 joins into U+2000, white space that the trim
    // then drops, leaving "n_x".
    std::string_view attribute;
    std::string_view want;
  } cases[] = {
      {"ASCII", "coretemp\n", "Package id 0\n", "input", "coretemp_packageid0_input"},
      {"no label file", "coretemp\n", std::nullopt, "input", "coretemp_input"},
      {"empty label", "n", "", "input", "n__input"},
      {"white-space label", "n", " \t\n\xc2\xa0\xe3\x80\x80", "input", "n__input"},
      {"label keeps inner tabs, loses blanks", "n", "  Core\t 0  X\n", "input", "n_core\t0x_input"},
      {"non-ASCII label", "n", "\xc3\x89t\xc3\xa9 1\n", "input",
       "n_\xc3\xa9t\xc3\xa9"
       "1_input"},
      {"non-ASCII white space around an ASCII label", "n",
       "\xc2\xa0"
       "Core 0\xc2\xa0",
       "input", "n_core0_input"},
      {"lower case longer than the label", "n", "\xc8\xba\xc8\xba", "max",
       "n_\xe2\xb1\xa5\xe2\xb1\xa5_max"},
      {"invalid label units stay apart when blanks go", "n", "\xe2\x80 \x80x", "input",
       "n_\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdx_input"},
      {"attribute pieces joined, lower-cased", "n", std::nullopt, "crit_ALARM", "n_critalarm"},
      {"attribute trimmed after its pieces are joined", "n", std::nullopt, "_ x\t", "n_x"},
      {"attribute units joined by removal", "n", std::nullopt, "\xe2\x80_\x80x", "n_x"},
      {"non-ASCII attribute", "n", "L", "\xe2\x84\xaa_MAX", "n_l_kmax"},
      {"invalid attribute units grow", "n", std::nullopt, "\xff_\xff",
       "n_\xef\xbf\xbd\xef\xbf\xbd"},
      {"name keeps case and inner blanks", " My Chip \n", std::nullopt, "input", "My Chip_input"},
      {"name keeps invalid units", "N\xff\n", "\xff", "input", "N\xff_\xef\xbf\xbd_input"},
  };
  // One scratch for every key, and keys appended after what is there.
  SensorKeyScratch scratch;
  // The first row grows the scratch key to 28 bytes, so a later 8-byte "n__input" also checks that
  // stale bytes stay out.
  for (const auto& c : cases) {
    std::string out = "kept|";
    // A null pointer, not an empty view, tells the call that there is no label file.
    AppendSensorKey(&out, c.name, c.label ? &*c.label : nullptr, c.attribute, &scratch);
    EXPECT_EQ(out, "kept|" + std::string(c.want)) << c.what;
  }
}

// A key whose name and label files read as the last key's takes that key's
// start as it is: in any order of files alike and unlike, each key equals
// the one a fresh scratch makes.
TEST(AppendSensorKeyTest, KeysAfterOthersEqualKeysAlone) {
  const struct {
    std::string_view name;
    std::optional<std::string_view> label;
    std::string_view attribute;
  } calls[] = {
      {"coretemp\n", "Core 0\n", "input"},
      {"coretemp\n", "Core 0\n", "crit_alarm"},
      {"coretemp\n", "Core 0\n", "\xe2\x84\xaa_MAX"},
      {"coretemp\n", "Core 0\n", "x"},
      {"coretemp\n", "Core 1\n", "input"},
      {"coretemp\n", std::nullopt, "input"},
      {"coretemp\n", std::nullopt, "max"},
      {"coretemp\n", "", "input"},
      {"coretemp\n", "", "max"},
      {"coretemp", "", "max"},
      {"coretemp", std::nullopt, "max"},
      {"other\n", "Core 1\n", "input"},
      {"other\n", "\xc8\xba\xc8\xba", "input"},
      {"other\n", "\xc8\xba\xc8\xba", "a_much_longer_attribute_than_before"},
      {"other\n", "\xc8\xba\xc8\xba", "i"},
      {"a much longer name than any before it\n", "Core 1\n", "input"},
      {"a much longer name than any before it\n", "Core 1\n", "max"},
      {"n", "Core 1\n", "max"},
      {"n", "Core 1\n", ""},
      {"", std::nullopt, ""},
      {"", std::nullopt, "input"},
  };
  SensorKeyScratch kept;
  for (const auto& c : calls) {
    const std::string_view* label = c.label ? &*c.label : nullptr;
    std::string got, want;
    AppendSensorKey(&got, c.name, label, c.attribute, &kept);
    SensorKeyScratch fresh;
    AppendSensorKey(&want, c.name, label, c.attribute, &fresh);
    EXPECT_EQ(got, want) << c.name << "|" << c.label.value_or("(none)") << "|" << c.attribute;
  }
}

}  // namespace
}  // namespace hostinfo::host
