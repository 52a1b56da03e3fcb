// Text operations on UTF-8 byte strings: white space, lower case, removal.
#ifndef HOSTINFO_PLATFORM_TEXT_H_
#define HOSTINFO_PLATFORM_TEXT_H_

#include <string>
#include <string_view>

namespace hostinfo::platform {

/// Returns whether `r` is in the Unicode white-space set: U+0009 to U+000D,
/// U+0020, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029,
/// U+202F, U+205F and U+3000.
[[nodiscard]] bool IsSpace(char32_t r);

/// `TrimSpace` for a text whose ends, past ASCII white space, are not ASCII.
[[nodiscard]] std::string_view TrimSpaceUnicode(std::string_view s);

/// Returns `s` without the white space at both ends. It stops at the first
/// character or invalid unit that is not white space and replaces nothing.
[[nodiscard]] inline std::string_view TrimSpace(std::string_view s) {
  // ASCII white space inline; other white space is rare.
  const auto ascii_space = [](char c) {
    return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t';
  };
  const char* b = s.data();
  const char* e = b + s.size();
  while (b < e && ascii_space(*b)) ++b;
  while (e > b && ascii_space(e[-1])) --e;
  const std::string_view t(b, static_cast<size_t>(e - b));
  if (b == e ||
      (static_cast<unsigned char>(*b) < 0x80 && static_cast<unsigned char>(e[-1]) < 0x80)) {
    return t;
  }
  return TrimSpaceUnicode(t);
}

/// Appends `s` lower-cased to `*out`. ASCII text is lower-cased bytewise;
/// other text is mapped character by character by the Unicode simple
/// lower-case mapping, and every invalid unit becomes U+FFFD.
void AppendLower(std::string* out, std::string_view s);

/// Appends `s` split at every `sep` and joined again with nothing between
/// the pieces: every `sep` byte removed, nothing else changed.
void AppendRemoving(std::string* out, std::string_view s, char sep);

}  // namespace hostinfo::platform

#endif  // HOSTINFO_PLATFORM_TEXT_H_
