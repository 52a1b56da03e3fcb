/*
 * Checks decoding from the front and from the back against tables of valid and malformed
 * sequences, then encodes and decodes the whole code space. The tables fix what counts as invalid,
 * and the round trip ties the encoder to the decoder.
 */
#include "platform/utf8.h"

#include <gtest/gtest.h>

namespace hostinfo::platform {
namespace {

// The malformed rows sit at the edges of the second byte's range: after E0 it must be at least A0,
// so 9F fails, and after F4 at most 8F, so 90 fails.
TEST(DecodeRuneTest, Table) {
  const struct {
    std::string_view in;
    char32_t rune;
    int size;
  } cases[] = {
      {"a", 'a', 1},
      {"\x7f", 0x7F, 1},
      {"\xc3\xa9x", 0xE9, 2},
      {"\xe2\x82\xac", 0x20AC, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      {"\xef\xbf\xbd", 0xFFFD, 3},      // a real U+FFFD is valid
      {"\x80", kRuneError, 1},          // stray continuation
      {"\xc0\x80", kRuneError, 1},      // overlong NUL
      {"\xc1\xbf", kRuneError, 1},      // overlong
      {"\xe0\x9f\xbf", kRuneError, 1},  // overlong three-byte form
      {"\xed\xa0\x80", kRuneError, 1},  // surrogate U+D800
      {"\xf0\x8f\xbf\xbf", kRuneError, 1},
      {"\xf4\x90\x80\x80", kRuneError, 1},  // above U+10FFFF
      {"\xf5\x80\x80\x80", kRuneError, 1},
      {"\xe2\x82", kRuneError, 1},  // truncated
      {"\xe2\x82x", kRuneError, 1},
      {"\xff", kRuneError, 1},
  };
  for (const auto& c : cases) {
    const DecodedRune d = DecodeRune(c.in);
    EXPECT_EQ(d.rune, c.rune) << testing::PrintToString(c.in);
    EXPECT_EQ(d.size, c.size) << testing::PrintToString(c.in);
  }
}

// In E2 E2 80 A8 the search stops at the second E2, whose three bytes reach the end. Five 0x80
// bytes stop it at its limit without a start.
TEST(DecodeLastRuneTest, Table) {
  const struct {
    std::string_view in;
    char32_t rune;
    int size;
  } cases[] = {
      {"xa", 'a', 1},
      {"x\xc3\xa9", 0xE9, 2},
      {"\xe2\x80\xa8", 0x2028, 3},
      {"\xe2\xe2\x80\xa8", 0x2028, 3},
      {"\xa8", kRuneError, 1},
      {"\xe2\x80", kRuneError, 1},
      {"\x80\x80\x80\x80\x80", kRuneError, 1},
      {"\xed\xa0\x80", kRuneError, 1},
  };
  for (const auto& c : cases) {
    const DecodedRune d = DecodeLastRune(c.in);
    EXPECT_EQ(d.rune, c.rune) << testing::PrintToString(c.in);
    EXPECT_EQ(d.size, c.size) << testing::PrintToString(c.in);
  }
}

TEST(AppendRuneTest, RoundTripsEveryScalarValue) {
  for (char32_t r = 0; r <= 0x10FFFF; ++r) {
    // Surrogates are not scalar values, and DecodeRune rejects their encoded form.
    if (r >= 0xD800 && r <= 0xDFFF) continue;
    std::string s;
    AppendRune(&s, r);
    const DecodedRune d = DecodeRune(s);
    ASSERT_EQ(d.rune, r);
    // Equal sizes show that the decoder consumed all the bytes written.
    ASSERT_EQ(static_cast<size_t>(d.size), s.size());
  }
}

}  // namespace
}  // namespace hostinfo::platform
