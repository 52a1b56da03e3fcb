/*
 * Pins the exact text of the JSON forms with tables of inputs and expected outputs. Two helpers
 * append to an empty string and return it; a separate test covers the values that have no number
 * form.
 */
#include "platform/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace hostinfo::platform {
namespace {

std::string JsonString(std::string_view s) {
  std::string out;
  AppendJsonString(&out, s);
  return out;
}

std::string JsonNumber(double v) {
  std::string out;
  // EXPECT and not ASSERT, which can't be used in a function that returns a value.
  EXPECT_TRUE(AppendJsonNumber(&out, v)) << v;
  return out;
}

TEST(JsonStringTest, Table) {
  // "a\xff" is split from "b" because a hex escape would swallow the 'b' as another digit. The
  // case with a NUL gives its length, as the view would otherwise end there.
  const struct {
    std::string_view in, want;
  } cases[] = {
      {"", R"("")"},
      {"coretemp_core0_input", R"("coretemp_core0_input")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")"},
      {"\b\f", R"("\u0008\u000c")"},
      {std::string_view("\0\x1b\x1f", 3), R"("\u0000\u001b\u001f")"},
      {"<a>&", R"("\u003ca\u003e\u0026")"},
      {"\x7f", "\"\x7f\""},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"'/", R"("'/")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonString(c.in), c.want) << testing::PrintToString(c.in);
  }
}

TEST(JsonNumberTest, Table) {
  // The cases reach both ways of making digits: 27.8 scales to 27800 thousandths and divides back
  // exactly, while 0.1 + 0.2 rounds to 300, and 0.3 is another double, so it needs the full
  // round-trip digits. 1e-6 and 1e21 sit on the layout limits.
  const struct {
    double in;
    std::string_view want;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {45, "45"},
      {45.5, "45.5"},
      {27.8, "27.8"},
      {105, "105"},
      {-5, "-5"},
      {0.001, "0.001"},
      {20016 / 1000.0, "20.016"},
      {1e-6, "0.000001"},
      {1.5e-6, "0.0000015"},
      {9.99999e-7, "9.99999e-7"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e-10, "1e-10"},
      {-1e-100, "-1e-100"},
      {1e20, "100000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1234.5678, "1234.5678"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonNumber(c.in), c.want) << c.in;
  }
}

TEST(JsonNumberTest, NonFiniteHasNoForm) {
  for (double v :
       {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()}) {
    // Filled beforehand to show that a refused value leaves earlier output untouched.
    std::string out = "x";
    EXPECT_FALSE(AppendJsonNumber(&out, v));
    EXPECT_EQ(out, "x");
  }
}

}  // namespace
}  // namespace hostinfo::platform
