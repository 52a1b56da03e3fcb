// Writing a whole text to a descriptor, as the commands write their output.
#ifndef HOSTINFO_INTERNAL_COMMON_WRITE_H_
#define HOSTINFO_INTERNAL_COMMON_WRITE_H_

#include <string_view>

namespace hostinfo::common {

/// Hands all of `data` to the descriptor `fd`, going on after partial
/// writes and interrupted calls. Returns 0, or the error number of the
/// write that failed (what was handed over before it stays written).
[[nodiscard]] int WriteAll(int fd, std::string_view data);

}  // namespace hostinfo::common

#endif  // HOSTINFO_INTERNAL_COMMON_WRITE_H_
