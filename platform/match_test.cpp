#include "platform/match.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace hostinfo::platform {
namespace {

TEST(PatternTest, Matching) {
  const struct {
    std::string_view pattern, name;
    bool want;
  } cases[] = {
      {"hwmon*", "hwmon0", true},
      {"hwmon*", "hwmon", true},
      {"hwmon*", "xhwmon0", false},
      {"temp*_*", "temp1_input", true},
      {"temp*_*", "temp10_crit_alarm", true},
      {"temp*_*", "temp_", true},
      {"temp*_*", "temp1", false},
      {"temp*_*", "Temp1_input", false},
      {"*", "", true},
      {"", "", true},
      {"", "a", false},
      {"a*b*c", "abc", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYc_", false},
      {"*c", "abcbc", true},
      {"a*", "a/b", false},
      {"?", "a", true},
      {"?", "\xc3\xa9", true},  // one character of two bytes
      {"??", "\xc3\xa9", false},
      {"?", "\xff", true},            // one invalid unit
      {"*??", "\xe2\x82\xac", true},  // a star may stop inside a character
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[a-c]x", "bx", true},
      {"[^a-c]", "d", true},
      {"[^a-c]", "b", false},
      {"[!a]", "!", true},  // '!' does not negate
      {"[\\]]", "]", true},
      {"[\\-]", "-", true},
      {"[x-]]", "", false},
      {"[\xc3\xa0-\xc3\xbf]", "\xc3\xa9", true},
      {"[\xc3\xa0-\xc3\xbf]", "e", false},
      {"[c-a]", "b", false},  // an empty range matches nothing
      {"[^a]", "\xff", true},
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"\\a", "a", true},
      {"a]", "a]", true},
      {"a-b", "a-b", true},
      {".*", ".hidden", true},
      {"*", ".hidden", true},
      {"*[*]*", "a*b", true},
      // Only a literal '/' matches '/', so leftmost placement stays right.
      {"[^a]", "/", false},
      {"*[^a0]?*", "xy/z", false},
      {"a/?", "a/b", true},
      // A chunk with '?' or a class can end sooner from a later start: '?'
      // at E2 takes all of U+20AC, at 82 only that invalid byte.
      {"s*?*\xAC", "s\xE2\x82\xAC", true},
      {"*?\xAC", "\xE2\x82\xAC", true},
      {"*[^x]\xAC", "\xE2\x82\xAC", true},
      {"*?*?", "\xE2\x82\xAC", true},
      {"*??\xAC", "\xE2\x82\xAC", false},
  };
  for (const auto& c : cases) {
    const Pattern p(c.pattern);
    EXPECT_EQ(p.Matches(c.name), c.want)
        << testing::PrintToString(c.pattern) << " on " << testing::PrintToString(c.name);
  }
}

TEST(PatternTest, MalformedElements) {
  const std::string_view bad[] = {
      "[",    "[a",      "[a-", "[a-b", "[]",     "[]a]",     "[^]", "[-a]",
      "[a-]", "[a-b-c]", "x\\", "[\\",  "[\xff]", "[a-\xc3]", "a*[", "*[^",
  };
  for (std::string_view b : bad) {
    const Pattern p(b);
    EXPECT_FALSE(p.ok()) << testing::PrintToString(b);
    EXPECT_FALSE(p.Matches("a")) << testing::PrintToString(b);
  }
  const std::string_view good[] = {"[a]", "[^a]", "[\\\\]", "a]", "\\[", "[[]", "[*]"};
  for (std::string_view g : good) EXPECT_TRUE(Pattern(g).ok()) << g;
}

TEST(PatternTest, ManyStarsOnALongNameStayFast) {
  // Each star takes the leftmost place for its chunk, so this is quadratic at
  // worst rather than exponential; a blow-up would not finish.
  const std::string pattern = std::string(50, '*') + std::string(40, 'a') + "b";
  const std::string name(4000, 'a');
  EXPECT_FALSE(Pattern(pattern).Matches(name));
  EXPECT_TRUE(Pattern(pattern).Matches(name + "b"));
}

std::string Repeat(std::string_view s, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += s;
  return out;
}

// Long patterns against long names: the answers, each within a generous
// bound (the cost is measured by BM_PatternOnLongNames): 100,000 '?' tried
// one place after another on a 1 MB name took minutes.
TEST(PatternTest, LongPatternsOnLongNamesStayFast) {
  const std::string mb(1 << 20, 'a'), many_any(100000, '?');
  std::string wide;  // 1 MB of two-byte characters
  for (size_t i = 0; i < (1 << 19); ++i) wide += "\xc3\xa9";
  const std::string wide_near_end = wide.substr(0, 4000) + "a" + std::string(100, 'b') + "x";
  const std::string near_end =
      std::string(10000, 'a') + std::string(100, 'b') + "x" + std::string(10, 'a');
  const struct {
    std::string pattern;
    const std::string* name;
    bool want;
  } cases[] = {
      {many_any, &mb, false},
      {many_any, &many_any, true},
      {"*" + many_any, &mb, true},
      {many_any + "*", &wide, true},
      {"*" + many_any + "*", &wide, true},
      {"*" + std::string(1023, '?'), &wide, true},
      {"*" + std::string(1022, '?') + "b*", &mb, false},
      {"*" + std::string(1022, 'a') + "b*", &mb, false},
      {"*" + Repeat("[a]", 300) + "b*", &mb, false},
      {"*" + Repeat("[^b]", 255) + "b*", &wide, false},
      {"*" + Repeat("[^b]", 255) + "*", &wide, true},
      {"*" + Repeat("[\xc3\xa9]", 300) + "*", &wide, true},
      // Runs of more than 64 tokens, found where they first match.
      {"*" + Repeat("[b]", 100) + "x*", &near_end, true},
      {"*" + Repeat("[b]", 101) + "x*", &near_end, false},
      {"*" + Repeat("[^a]", 100) + "?a*", &near_end, true},
      {"a*" + std::string(70, '?') + "x*" + std::string(11, '?'), &near_end, false},
      {"a*" + std::string(70, '?') + "x*" + std::string(10, '?'), &near_end, true},
      {"*" + Repeat("[^a]", 100) + "x*", &wide_near_end, true},
      {"*" + Repeat("[^a]", 101) + "x*", &wide_near_end, false},
      {"*" + Repeat("[^a]", 100) + "?*", &wide_near_end, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern.substr(0, 40));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Pattern(c.pattern).Matches(*c.name), c.want);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
}

TEST(HasMetaTest, Table) {
  EXPECT_FALSE(HasMeta("/sys/class/hwmon"));
  EXPECT_TRUE(HasMeta("hwmon*"));
  EXPECT_TRUE(HasMeta("a?"));
  EXPECT_TRUE(HasMeta("[x"));
  EXPECT_TRUE(HasMeta("a\\b"));
  EXPECT_FALSE(HasMeta("a]b{c}"));
}

}  // namespace
}  // namespace hostinfo::platform
