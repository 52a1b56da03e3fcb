// The sysfs root, the errors shared across the library, and their texts.
#ifndef HOSTINFO_INTERNAL_COMMON_COMMON_H_
#define HOSTINFO_INTERNAL_COMMON_COMMON_H_

#include <array>
#include <concepts>
#include <span>
#include <string>
#include <string_view>

#include "error.h"  // relative: see host/host_linux.h

namespace hostinfo::common {

/// Shared error with the message "command timed out". Nothing here returns
/// it; it is part of the library's interface for callers to compare with.
extern const Error ErrTimeout;

/// Shared error with the message "not implemented yet". Nothing here
/// returns it; it is part of the library's interface for callers.
extern const Error ErrNotImplementedError;

/// Returns the text that the library's messages give for the Linux error
/// number `errnum`: lower-case, such as "no such file or directory", or
/// "errno N" for a number without a text of its own.
[[nodiscard]] std::string ErrnoText(int errnum);

/// Returns the value of the environment variable `key`, or `dfault` when it
/// is unset or empty. Without pieces the value is returned unchanged; with
/// pieces, the value and the pieces are joined with '/' and cleaned
/// lexically (a piece that begins with '/' does not restart at the root).
/// Pattern characters in the value are not escaped. Reads the environment
/// afresh at every call.
[[nodiscard]] std::string GetEnv(std::string_view key, std::string_view dfault,
                                 std::span<const std::string_view> combineWith);

/// `GetEnv` with the pieces given as separate arguments, possibly none.
template <typename... Pieces>
requires(std::convertible_to<const Pieces&, std::string_view>&&...) [[nodiscard]] std::string
    GetEnv(std::string_view key, std::string_view dfault, const Pieces&... combineWith) {
  const std::array<std::string_view, sizeof...(Pieces)> pieces{std::string_view(combineWith)...};
  return GetEnv(key, dfault, std::span<const std::string_view>(pieces));
}

/// Returns the sysfs root with `combineWith` joined on: exactly
/// `GetEnv("HOST_SYS", "/sys", combineWith)`.
[[nodiscard]] std::string HostSys(std::span<const std::string_view> combineWith);

/// `HostSys` with the pieces given as separate arguments, possibly none.
template <typename... Pieces>
requires(std::convertible_to<const Pieces&, std::string_view>&&...) [[nodiscard]] std::string
    HostSys(const Pieces&... combineWith) {
  const std::array<std::string_view, sizeof...(Pieces)> pieces{std::string_view(combineWith)...};
  return HostSys(std::span<const std::string_view>(pieces));
}

}  // namespace hostinfo::common

#endif  // HOSTINFO_INTERNAL_COMMON_COMMON_H_
