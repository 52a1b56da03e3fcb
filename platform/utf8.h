// Strict UTF-8 decoding and encoding.
#ifndef HOSTINFO_PLATFORM_UTF8_H_
#define HOSTINFO_PLATFORM_UTF8_H_

#include <string>
#include <string_view>

namespace hostinfo::platform {

/// The replacement character that stands for an invalid unit.
inline constexpr char32_t kRuneError = 0xFFFD;

/// One decoded unit: a character and the number of bytes it took.
/// An invalid unit is `kRuneError` with size 1.
struct DecodedRune {
  char32_t rune;
  int size;
};

/// Decodes the first unit of the non-empty `s`. Overlong forms, surrogates
/// and values above U+10FFFF are invalid; a byte that does not begin a valid
/// sequence is one invalid unit of one byte.
[[nodiscard]] DecodedRune DecodeRune(std::string_view s);

/// Decodes the last unit of the non-empty `s`, with the same rules: the
/// result is what forward decoding would give for the final unit.
[[nodiscard]] DecodedRune DecodeLastRune(std::string_view s);

/// Appends the UTF-8 form of the valid character `r` to `*out`.
void AppendRune(std::string* out, char32_t r);

/// Returns whether every byte of `s` is below 0x80.
[[nodiscard]] inline bool IsAscii(std::string_view s) {
  unsigned char any = 0;
  for (char c : s) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

}  // namespace hostinfo::platform

#endif  // HOSTINFO_PLATFORM_UTF8_H_
