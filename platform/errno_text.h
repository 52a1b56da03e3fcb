// The system's texts for Linux error numbers.
#ifndef HOSTINFO_PLATFORM_ERRNO_TEXT_H_
#define HOSTINFO_PLATFORM_ERRNO_TEXT_H_

#include <string>

namespace hostinfo::platform {

/// Appends the text for the Linux error number `errnum` to `*out`: its entry
/// in a fixed table of lower-case texts ("no such file or directory"), or
/// "errno N" for a number without one (0, 41, 58, negative or above 132).
void AppendErrnoText(std::string* out, int errnum);

}  // namespace hostinfo::platform

#endif  // HOSTINFO_PLATFORM_ERRNO_TEXT_H_
