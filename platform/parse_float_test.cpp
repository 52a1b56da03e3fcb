/*
 * Feeds ParseFloat tables of text and checks either the double it yields or that it yields none.
 * The finite tables compare bit patterns through Bits, so one wrong last bit or a lost minus sign
 * fails. Infinities and the long inputs are compared by value, and NaN by its class.
 */
#include "platform/parse_float.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

namespace hostinfo::platform {
namespace {

// Turns a double into its raw bits, because == holds 0.0 and -0.0 to be equal and would hide a
// lost sign.
uint64_t Bits(double d) { return std::bit_cast<uint64_t>(d); }

TEST(ParseFloatTest, AcceptsTheGrammar) {
  const struct {
    std::string_view in;
    double want;
  } cases[] = {
      {"45000", 45000},
      {"-5000", -5000},
      {"+7", 7},
      {"5.", 5},
      {".5", 0.5},
      {"-.5", -0.5},
      {"0.001", 0.001},
      {"1e3", 1000},
      {"1E+3", 1000},
      {"2.5e-3", 0.0025},
      {"000123", 123},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"4.9e-324", 4.9e-324},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      // Halfway between two doubles: ties go to the even one.
      {"9007199254740993", 9007199254740992.0},
      {"9007199254740995", 9007199254740996.0},
      {"0.1", 0.1},
      {"20016", 20016},
  };
  for (const auto& c : cases) {
    const auto got = ParseFloat(c.in);
    // Must be an ASSERT, since the lines below dereference the result.
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(Bits(*got), Bits(c.want)) << c.in;
  }
}

// Text too small for a double is accepted as a zero of its sign: 2e-324 is below half of the
// smallest subnormal, about 4.9e-324, so it rounds to zero.
TEST(ParseFloatTest, SignedZeroAndUnderflowKeepTheSign) {
  const struct {
    std::string_view in;
    double want;
  } cases[] = {
      {"0", 0.0},
      {"-0", -0.0},
      {"-0.000", -0.0},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"2e-324", 0.0},
      {"-2e-324", -0.0},
      {"0e999999", 0.0},
      {"1e-99999999999999999999", 0.0},
      {"-0.0000001e-320", -0.0},
  };
  for (const auto& c : cases) {
    const auto got = ParseFloat(c.in);
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(Bits(*got), Bits(c.want)) << c.in;
  }
}

TEST(ParseFloatTest, WordsInAnyCase) {
  for (std::string_view w : {"inf", "INF", "+Inf", "infinity", "+InFiNiTy"}) {
    // An empty result compares unequal to a number, so a rejected word fails here too.
    EXPECT_EQ(ParseFloat(w), std::numeric_limits<double>::infinity()) << w;
  }
  for (std::string_view w : {"-inf", "-Infinity"}) {
    EXPECT_EQ(ParseFloat(w), -std::numeric_limits<double>::infinity()) << w;
  }
  for (std::string_view w : {"nan", "NaN", "NAN"}) {
    const auto got = ParseFloat(w);
    ASSERT_TRUE(got.has_value()) << w;
    EXPECT_TRUE(std::isnan(*got)) << w;
  }
}

// Overflow is refused although underflow is not: 1.8e308 lies past the largest double, about
// 1.798e308. A sign is allowed before inf but not before nan.
TEST(ParseFloatTest, RejectsEverythingElse) {
  const std::string_view bad[] = {
      "",
      ".",
      "-",
      "+",
      "e5",
      "1e",
      "1e+",
      "1.2.3",
      "0x10",
      "0x1p3",
      "1_000",
      " 1",
      "1 ",
      "N/A",
      "-nan",
      "+nan",
      "nan(1)",
      "infin",
      "in",
      "1e400",
      "-1e400",
      "1.8e308",
      "1e99999999999999999999",
      "12a",
      "1,5",
      "--1",
      "+-1",
      "1e5.5",
      "\xef\xbc\x91",
  };
  for (std::string_view b : bad) {
    EXPECT_FALSE(ParseFloat(b).has_value()) << testing::PrintToString(b);
  }
}

TEST(ParseFloatTest, LongInputsRoundCorrectly) {
  // Many digits beyond what a double holds still round to the nearest.
  std::string s = "1." + std::string(5000, '0') + "1";
  EXPECT_EQ(ParseFloat(s), 1.0);
  s = "0." + std::string(300, '0') + "1e300";
  // The 300 zeros make the digits worth 1e-301, and the exponent brings that back to 0.1, so zeros
  // after the point must all count.
  EXPECT_EQ(ParseFloat(s), 0.1);
}

}  // namespace
}  // namespace hostinfo::platform
