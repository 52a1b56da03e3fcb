/*
 * Checks AppendNumber in two ways: a table of fixed texts, each also read back to the same double,
 * and a sweep that compares its output with std::to_chars, so that its integer shortcut and its
 * general path have to agree.
 */
#include "export/number.h"

#include <gtest/gtest.h>

#include <charconv>
#include <limits>

namespace hwtemp_export {
namespace {

TEST(AppendNumberTest, ShortestDigitsInPlainLayoutWhereItIsShort) {
  const struct {
    double v;
    std::string_view want;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {54, "54"},
      {100000, "100000"},
      {38.85, "38.85"},
      {0.001, "0.001"},
      {-12.345, "-12.345"},
      {1766329564.25, "1766329564.25"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-6, "0.000001"},
      {1e-7, "1e-07"},
      {123456789012345678901.0, "123456789012345683968"},  // as long as any other
      {1e21, "1e+21"},
      {-1.5e300, "-1.5e+300"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {-2.2250738585072014e-308, "-2.2250738585072014e-308"},
      {-1.2345678901234567e-6, "-0.0000012345678901234567"},
  };
  for (const auto& c : cases) {
    // The leading "=" shows that the text is appended and does not replace what was there; reading
    // back starts one past it.
    std::string out = "=";
    AppendNumber(&out, c.v);
    EXPECT_EQ(out, "=" + std::string(c.want));
    double back = 0;
    std::from_chars(out.data() + 1, out.data() + out.size(), back);
    EXPECT_EQ(back, c.v) << out;
  }
}

// Thousandths, as the files' numbers give, are written from their integer:
// the same text as the general shortest form, over the whole range where
// that is done and past its ends.
TEST(AppendNumberTest, ThousandthsGiveTheShortestFormToo) {
  const auto shortest = [](double v) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, res.ptr);
  };
  const auto check = [&](int64_t n) {
    // Each n gives two values: n / 1000, and n itself, whose own thousandths pass the shortcut's
    // 1e15 limit once n reaches 1e12.
    for (const double v : {static_cast<double>(n) / 1000, static_cast<double>(n)}) {
      std::string out;
      AppendNumber(&out, v);
      // A failed ASSERT_EQ leaves only this lambda, so the loops go on to the next n.
      ASSERT_EQ(out, shortest(v)) << n;
    }
  };
  for (int64_t n = -300000; n <= 300000; ++n) check(n);
  // The first two bases straddle 1e15, where the shortcut ends. The third crosses 2^53 at d = 992,
  // past which not every integer has a double.
  for (const int64_t base : {int64_t{999999999999000}, int64_t{1000000000000000},
                             int64_t{9007199254740000}, int64_t{1766329564250}}) {
    for (int64_t d = -1000; d <= 1000; ++d) {
      check(base + d);
      check(-(base + d));
    }
  }
}

}  // namespace
}  // namespace hwtemp_export
