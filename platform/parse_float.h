// Parsing of 64-bit decimal floating-point numbers.
#ifndef HOSTINFO_PLATFORM_PARSE_FLOAT_H_
#define HOSTINFO_PLATFORM_PARSE_FLOAT_H_

#include <optional>
#include <string_view>

namespace hostinfo::platform {

/// Parses the whole of `s` as a 64-bit floating-point number, or returns
/// nothing.
///
/// Accepted: an optional sign, decimal digits with at most one point and at
/// least one digit, then optionally 'e' or 'E', an optional sign and at least
/// one digit; or, in any letter case, "inf", "infinity" (either with an
/// optional sign) and "nan" (unsigned). No white space, hexadecimal form or
/// digit separator. The value is the nearest double, ties to even; a
/// magnitude beyond the double range gives nothing, one too small to
/// represent gives zero with the number's sign.
[[nodiscard]] std::optional<double> ParseFloat(std::string_view s);

}  // namespace hostinfo::platform

#endif  // HOSTINFO_PLATFORM_PARSE_FLOAT_H_
