/*
 * Trims, lower-cases and filters UTF-8 text by stepping a view over it. The trimming loops test
 * ASCII bytes directly and decode the rest, moving by the size the decoder returns. Trimming
 * yields a view into the caller's bytes, so those must outlive it, while the two append functions
 * add to what the output already holds.
 */
#include "platform/text.h"

#include "platform/unicode_lower.h"
#include "platform/utf8.h"

namespace hostinfo::platform {
namespace {

bool IsAsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

bool IsSpace(char32_t r) {
  if (r < 0x80) return IsAsciiSpace(static_cast<unsigned char>(r));
  switch (r) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view TrimSpaceUnicode(std::string_view s) {
  while (!s.empty()) {
    const auto c = static_cast<unsigned char>(s.front());
    if (c < 0x80) {
      if (!IsAsciiSpace(c)) break;
      s.remove_prefix(1);
      continue;
    }
    const DecodedRune d = DecodeRune(s);
    // A non-ASCII byte that decodes with size 1 is an invalid unit, and trimming ends there.
    if (d.size == 1 || !IsSpace(d.rune)) break;
    s.remove_prefix(d.size);
  }
  while (!s.empty()) {
    const auto c = static_cast<unsigned char>(s.back());
    if (c < 0x80) {
      if (!IsAsciiSpace(c)) break;
      s.remove_suffix(1);
      continue;
    }
    const DecodedRune d = DecodeLastRune(s);
    if (d.size == 1 || !IsSpace(d.rune)) break;
    s.remove_suffix(d.size);
  }
  return s;
}

void AppendLower(std::string* out, std::string_view s) {
  // Bytewise lower-casing keeps the length, so one resize makes all the room needed.
  if (IsAscii(s)) {
    const size_t at = out->size();
    out->resize(at + s.size());
    char* p = out->data() + at;
    for (char c : s) *p++ = AsciiLower(c);
    return;
  }
  while (!s.empty()) {
    const DecodedRune d = DecodeRune(s);
    // An invalid unit decodes as U+FFFD, whose lower case is itself.
    AppendRune(out, SimpleLower(d.rune));
    s.remove_prefix(d.size);
  }
}

void AppendRemoving(std::string* out, std::string_view s, char sep) {
  size_t from = 0;
  // With sep '_', "a__b" appends "a", then an empty piece, and "b" after the loop.
  for (size_t at = s.find(sep); at != std::string_view::npos; at = s.find(sep, from)) {
    out->append(s, from, at - from);
    from = at + 1;
  }
  out->append(s, from);
}

}  // namespace hostinfo::platform
