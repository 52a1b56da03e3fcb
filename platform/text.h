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

/// Returns `s` without the white space at both ends. It stops at the first
/// character or invalid unit that is not white space and replaces nothing.
[[nodiscard]] std::string_view TrimSpace(std::string_view s);

/// Appends `s` lower-cased to `*out`. ASCII text is lower-cased bytewise;
/// other text is mapped character by character by the Unicode simple
/// lower-case mapping, and every invalid unit becomes U+FFFD.
void AppendLower(std::string* out, std::string_view s);

/// Appends `s` split at every `sep` and joined again with nothing between
/// the pieces: every `sep` byte removed, nothing else changed.
void AppendRemoving(std::string* out, std::string_view s, char sep);

}  // namespace hostinfo::platform

#endif  // HOSTINFO_PLATFORM_TEXT_H_
