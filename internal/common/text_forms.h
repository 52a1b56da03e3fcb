// Text forms that programs built on the library write: JSON strings and
// valid UTF-8, for names and labels read from sysfs, which may hold any byte.
#ifndef HOSTINFO_INTERNAL_COMMON_TEXT_FORMS_H_
#define HOSTINFO_INTERNAL_COMMON_TEXT_FORMS_H_

#include <string>
#include <string_view>

namespace hostinfo::common {

/// Appends `s` as a JSON string, quotes included, as `TemperatureStat`
/// writes its key: '"' and '\' are escaped with '\'; line feed, carriage
/// return and tab become \n, \r and \t; every other byte below 0x20 and
/// '<', '>', '&' become \u00XX (lower-case hex); each invalid UTF-8 unit
/// becomes \ufffd; U+2028 and U+2029 become \u2028 and \u2029.
void AppendJsonString(std::string* out, std::string_view s);

/// Appends `s` to `*out` with each invalid UTF-8 unit replaced by U+FFFD,
/// so that what is appended is valid UTF-8. Overlong forms, surrogates and
/// values above U+10FFFF are invalid; a byte that does not begin a valid
/// sequence is one invalid unit.
void AppendValidUtf8(std::string* out, std::string_view s);

}  // namespace hostinfo::common

#endif  // HOSTINFO_INTERNAL_COMMON_TEXT_FORMS_H_
