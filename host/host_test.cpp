/*
 * Pins the JSON text of a TemperatureStat, through String and AppendString alike, including values
 * that JSON has no number for.
 */
#include "host/host.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace hostinfo::host {
namespace {

TEST(TemperatureStatTest, StringIsCompactJson) {
  const struct {
    TemperatureStat in;
    std::string_view want;
  } cases[] = {
      {{"coretemp_packageid0_input", 45},
       R"({"sensorKey":"coretemp_packageid0_input","sensorTemperature":45})"},
      {{"acpitz_input", 27.8}, R"({"sensorKey":"acpitz_input","sensorTemperature":27.8})"},
      {{"x_critalarm", 0.001}, R"({"sensorKey":"x_critalarm","sensorTemperature":0.001})"},
      {{"", -0.0}, R"({"sensorKey":"","sensorTemperature":-0})"},
      {{"a\tb<c>", 1e-7}, R"({"sensorKey":"a\tb\u003cc\u003e","sensorTemperature":1e-7})"},
      {{"n\xff", 1e21}, R"({"sensorKey":"n\ufffd","sensorTemperature":1e+21})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.in.String(), c.want);
    // AppendString adds the same text after what is there.
    std::string out = "[";
    c.in.AppendString(&out);
    EXPECT_EQ(out, "[" + std::string(c.want));
  }
}

TEST(TemperatureStatTest, NonFiniteTemperatureGivesEmptyText) {
  for (double v :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity()}) {
    // The parentheses keep the macro from splitting its arguments at the comma inside the braces.
    EXPECT_EQ((TemperatureStat{"k", v}).String(), "");
    std::string out = "[";
    (TemperatureStat{"k", v}).AppendString(&out);
    // Not even the key may be left behind.
    EXPECT_EQ(out, "[");
  }
}

}  // namespace
}  // namespace hostinfo::host
