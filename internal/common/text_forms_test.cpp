/*
 * Checks JSON escaping and UTF-8 repair on plain, multi-byte and malformed input, comparing the
 * exact bytes appended.
 */
#include "internal/common/text_forms.h"

#include <gtest/gtest.h>

namespace hostinfo::common {
namespace {

TEST(AppendJsonStringTest, EscapesAsTheReadingsDo) {
  // Starts non-empty, so that a function which overwrote the string instead of appending would
  // fail.
  std::string out = "x";
  AppendJsonString(&out, "a\"b\\c\n\x01<\xff");
  EXPECT_EQ(out, R"(x"a\"b\\c\n\u0001\u003c\ufffd")");
}

TEST(AppendValidUtf8Test, Table) {
  const struct {
    // Views carry their length, so the row with an embedded NUL is compared over all three bytes;
    // a plain char pointer would end at "a".
    std::string_view in, want;
  } cases[] = {
      {"", ""},
      {"Core 0", "Core 0"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"\xef\xbf\xbd", "\xef\xbf\xbd"},  // a real U+FFFD stays one
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"},                  // cut short: each byte
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // > U+10FFFF
      {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
  };
  for (const auto& c : cases) {
    std::string out = "<";
    AppendValidUtf8(&out, c.in);
    EXPECT_EQ(out, "<" + std::string(c.want)) << c.in;
  }
}

}  // namespace
}  // namespace hostinfo::common
