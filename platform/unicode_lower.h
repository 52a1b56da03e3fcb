// The Unicode simple lower-case mapping of one character.
#ifndef HOSTINFO_PLATFORM_UNICODE_LOWER_H_
#define HOSTINFO_PLATFORM_UNICODE_LOWER_H_

namespace hostinfo::platform {

/// Returns the ASCII byte `c` lower-cased ('A' to 'Z' become 'a' to 'z');
/// every other byte is returned as it is.
[[nodiscard]] constexpr char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

/// Returns the simple lower-case mapping of `r` (the Unicode version named
/// in unicode_lower_data.inc), or `r` itself when it has none.
[[nodiscard]] char32_t SimpleLower(char32_t r);

}  // namespace hostinfo::platform

#endif  // HOSTINFO_PLATFORM_UNICODE_LOWER_H_
