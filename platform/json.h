// The JSON forms of a text and of a number.
#ifndef HOSTINFO_PLATFORM_JSON_H_
#define HOSTINFO_PLATFORM_JSON_H_

#include <string>
#include <string_view>

namespace hostinfo::platform {

/// Appends `s` as a JSON string, quotes included. '"' and '\' are escaped
/// with '\'; line feed, carriage return and tab become \n, \r and \t; every
/// other byte below 0x20 and '<', '>', '&' become \u00XX (lower-case hex);
/// each invalid UTF-8 unit becomes \ufffd; U+2028 and U+2029 become
/// \u2028 and \u2029; everything else is copied.
void AppendJsonString(std::string* out, std::string_view s);

/// Appends `v` as a JSON number with the shortest digits that read back as
/// `v`: positional for zero and magnitudes from 1e-6 up to below 1e21
/// ("45", "0.001", "-0"), otherwise with an exponent ("1e-7", "1.5e+21").
/// Returns false, appending nothing, when `v` is not finite.
bool AppendJsonNumber(std::string* out, double v);

}  // namespace hostinfo::platform

#endif  // HOSTINFO_PLATFORM_JSON_H_
