// The Unicode simple lower-case mapping of one character.
#ifndef HOSTINFO_PLATFORM_UNICODE_LOWER_H_
#define HOSTINFO_PLATFORM_UNICODE_LOWER_H_

namespace hostinfo::platform {

/// Returns the simple lower-case mapping of `r` (Unicode 15.0), or `r`
/// itself when it has none.
[[nodiscard]] char32_t SimpleLower(char32_t r);

}  // namespace hostinfo::platform

#endif  // HOSTINFO_PLATFORM_UNICODE_LOWER_H_
