/*
 * Converts between UTF-8 bytes and code points. Forward decoding takes the length from the first
 * byte, checks the bytes that follow and gathers their low six bits; backward decoding finds a
 * likely start and hands over to the forward decoder, so both apply the same rules. Neither
 * decoder checks for empty input, so callers must.
 */
#include "platform/utf8.h"

#include <cstdint>

namespace hostinfo::platform {
namespace {

// Size 1 lets a caller step past the bad byte and try again at the next one.
constexpr DecodedRune kInvalid{kRuneError, 1};

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

DecodedRune DecodeRune(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1};
  // The second byte's range depends on the first: that is what rules out
  // overlong forms, surrogates and values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  int size;
  char32_t r;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2;
    r = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3;
    r = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4;
    r = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return kInvalid;
  }
  // The length test must come first, as it keeps the reads of later bytes inside the text.
  if (n < static_cast<size_t>(size) || p[1] < lo || p[1] > hi) return kInvalid;
  // For E2 82 AC, r goes from 0x2 to 0x82 and then to 0x20AC.
  r = (r << 6) | (p[1] & 0x3F);
  for (int i = 2; i < size; ++i) {
    if (!IsContinuation(p[i])) return kInvalid;
    r = (r << 6) | (p[i] & 0x3F);
  }
  return {r, size};
}

DecodedRune DecodeLastRune(std::string_view s) {
  const size_t end = s.size();
  const auto last = static_cast<unsigned char>(s[end - 1]);
  if (last < 0x80) return {last, 1};
  // Step back over at most three continuation bytes to a possible start.
  size_t start = end - 1;
  const size_t limit = end >= 4 ? end - 4 : 0;
  while (start > limit && IsContinuation(static_cast<unsigned char>(s[start]))) {
    --start;
  }
  const DecodedRune d = DecodeRune(s.substr(start));
  // The unit found must reach the end exactly. For E2 80 the decoder takes one byte of two, so the
  // last byte is an invalid unit.
  if (start + static_cast<size_t>(d.size) != end) return kInvalid;
  return d;
}

void AppendRune(std::string* out, char32_t r) {
  if (r < 0x80) {
    out->push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    // U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, and its low six bits are 0x29.
    out->push_back(static_cast<char>(0xC0 | (r >> 6)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (r >> 12)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (r >> 18)));
    out->push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

}  // namespace hostinfo::platform
