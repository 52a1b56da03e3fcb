/*
 * Checks white space, trimming, lower-casing and separator removal against tables of inputs and
 * expected bytes, and spot-checks the mapping that lower-casing relies on. Non-ASCII text is
 * written as byte escapes, so the expectations do not depend on the encoding of the source. Failed
 * table rows print their input, which identifies the row.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include "platform/unicode_lower.h"

namespace hostinfo::platform {
namespace {

std::string ToLower(std::string_view s) {
  std::string out;
  AppendLower(&out, s);
  return out;
}

TEST(IsSpaceTest, ExactlyTheUnicodeWhiteSpaceSet) {
  // Has both ends of the ranges U+0009 to U+000D and U+2000 to U+200A, and the single characters
  // outside them.
  const char32_t spaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,  0x1680,
                             0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t r : spaces) EXPECT_TRUE(IsSpace(r)) << static_cast<uint32_t>(r);
  // Mostly near misses: 0x08 and 0x0E lie just outside the tab-to-carriage-return range, 0x84 just
  // before 0x85, and 0x200B just after 0x200A.
  const char32_t others[] = {0x00, 0x08,   0x0E,   0x1C,   0x1F,   0x7F,
                             0x84, 0x180E, 0x200B, 0x2060, 0xFEFF, 0xFFFD};
  for (char32_t r : others) EXPECT_FALSE(IsSpace(r)) << static_cast<uint32_t>(r);
}

// Covers both stages of TrimSpace. In the U+00A0 row neither end is ASCII, so the inline loops
// remove nothing and TrimSpaceUnicode drops two bytes in front and three behind.
TEST(TrimSpaceTest, Table) {
  const struct {
    std::string_view in, want;
  } cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  45000\n", "45000"},
      {"Core 0", "Core 0"},
      {"\xc2\xa0x\xe3\x80\x80", "x"},      // U+00A0, U+3000
      {"\xe2\x80\xa8x y\xc2\x85", "x y"},  // U+2028, U+0085
      {" \xff ", "\xff"},                  // an invalid unit stops trimming
      {"\xe2\x80 x", "\xe2\x80 x"},        // a truncated sequence too
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},  // U+200B is not white space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimSpace(c.in), c.want) << testing::PrintToString(c.in);
  }
}

// The result can differ in length from the input: U+0130 shrinks from two bytes to one, and a lone
// 0xFF grows to three.
TEST(ToLowerTest, Table) {
  const struct {
    std::string_view in, want;
  } cases[] = {
      {"", ""},
      {"Package id 0", "package id 0"},
      {"ABC_xyz-09", "abc_xyz-09"},
      {"\xc3\x89T\xc3\x89", "\xc3\xa9t\xc3\xa9"},  // ÉTÉ
      {"\xce\xa3", "\xcf\x83"},                    // Σ to σ, no final form
      {"\xc4\xb0", "i"},                           // İ maps simply to i
      {"\xe1\xba\x9e", "\xc3\x9f"},                // ẞ to ß
      {"\xf0\x90\x90\x80", "\xf0\x90\x90\xa8"},    // Deseret
      {"\xe2\x84\xaa", "k"},                       // Kelvin sign
      {"A\xff"
       "B",
       "a\xef\xbf\xbd"
       "b"},                                     // invalid unit to U+FFFD
      {"\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"},  // one per byte
      {"\xef\xbf\xbd", "\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToLower(c.in), c.want) << testing::PrintToString(c.in);
  }
}

// The pairs check that a lower-case letter maps to itself, as 0x0101 does next to 0x0100. The Ohm
// sign needs a negative delta, and 0x10FFFF is the highest code point there is.
TEST(SimpleLowerTest, SpotChecksOfTheTable) {
  EXPECT_EQ(SimpleLower('A'), U'a');
  EXPECT_EQ(SimpleLower('a'), U'a');
  EXPECT_EQ(SimpleLower(0x0100), 0x0101u);  // every other code point
  EXPECT_EQ(SimpleLower(0x0101), 0x0101u);
  EXPECT_EQ(SimpleLower(0x0178), 0x00FFu);
  EXPECT_EQ(SimpleLower(0x1E9E), 0x00DFu);
  EXPECT_EQ(SimpleLower(0x2126), 0x03C9u);  // Ohm sign
  EXPECT_EQ(SimpleLower(0x1E900), 0x1E922u);
  EXPECT_EQ(SimpleLower(0x1E922), 0x1E922u);
  EXPECT_EQ(SimpleLower(0x10FFFF), 0x10FFFFu);
}

TEST(AppendRemovingTest, RemovesEverySeparatorAndNothingElse) {
  const struct {
    std::string_view in;
    char sep;
    std::string_view want;
  } cases[] = {
      {"Package id 0", ' ', "Packageid0"}, {"  a  b ", ' ', "ab"}, {"a\tb", ' ', "a\tb"},
      {"crit_alarm", '_', "critalarm"},    {"", '_', ""},          {"___", '_', ""},
  };
  for (const auto& c : cases) {
    // The text already in the output must survive, which shows that the function appends and does
    // not overwrite.
    std::string out = ">";
    AppendRemoving(&out, c.in, c.sep);
    EXPECT_EQ(out, ">" + std::string(c.want)) << c.in;
  }
}

}  // namespace
}  // namespace hostinfo::platform
