/*
 * Builds sysfs paths from an environment override or a default, joining any pieces through the
 * platform layer, and defines the two shared errors.
 */
#include "internal/common/common.h"

#include <cstdlib>
#include <vector>

#include "platform/errno_text.h"
#include "platform/path.h"

namespace hostinfo::common {

const Error ErrTimeout("command timed out");
const Error ErrNotImplementedError("not implemented yet");

std::string ErrnoText(int errnum) {
  std::string text;
  platform::AppendErrnoText(&text, errnum);
  return text;
}

std::string GetEnv(std::string_view key, std::string_view dfault,
                   std::span<const std::string_view> combineWith) {
  // getenv needs a terminated string, which a string_view does not promise, hence the temporary
  // copy.
  const char* set = std::getenv(std::string(key).c_str());
  const std::string_view value = (set != nullptr && *set != '\0') ? set : dfault;
  // Returning before JoinPath leaves the value uncleaned: "/host/sys/" keeps its trailing slash.
  if (combineWith.empty()) return std::string(value);
  std::vector<std::string_view> elements;
  elements.reserve(combineWith.size() + 1);
  elements.push_back(value);
  elements.insert(elements.end(), combineWith.begin(), combineWith.end());
  return platform::JoinPath(elements);
}

std::string HostSys(std::span<const std::string_view> combineWith) {
  return GetEnv("HOST_SYS", "/sys", combineWith);
}

}  // namespace hostinfo::common
