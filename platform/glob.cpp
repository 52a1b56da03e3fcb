#include "platform/glob.h"

#include <errno.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/dir.h"
#include "platform/match.h"
#include "platform/path.h"

namespace hostinfo::platform {
namespace {

// Lists `dir` through `io`; an empty listing when it cannot be opened, and
// then, with `errnum`, why.
Listing ListDir(TaskIo& io, const std::string& dir, int* errnum = nullptr) {
  const UniqueFd fd = io.OpenDir(dir.c_str());
  if (!fd.valid() && errnum != nullptr) *errnum = errno;
  return io.List(dir, fd.get());
}

}  // namespace

LastLevel ExpandToLastLevel(std::string_view base, std::string_view pattern, TaskIo& io) {
  LastLevel out;
  // Split the pattern into its elements; the last '/' before the first
  // element with a pattern character ends the part used as it stands.
  std::vector<std::string_view> elements;
  size_t start = 0;
  while (true) {
    const size_t slash = pattern.find('/', start);
    elements.push_back(pattern.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  size_t first = 0;
  size_t prefix_len = 0;  // bytes before elements[first], its '/' included
  while (first < elements.size() && !HasMeta(elements[first])) {
    prefix_len += elements[first].size() + 1;
    ++first;
  }
  if (first == elements.size()) return out;
  // The fixed part loses its final '/', unless it is the root itself.
  std::string fixed;
  if (prefix_len == 0) {
    fixed = base.empty() ? "." : std::string(base);
  } else if (prefix_len == 1 && base.empty()) {
    fixed.push_back('/');  // (operator= of a literal trips a GCC 12 -Wrestrict false alarm)
  } else if (base.empty()) {
    fixed = std::string(pattern.substr(0, prefix_len - 1));
  } else {
    fixed = JoinPath({base, pattern.substr(0, prefix_len - 1)});
  }

  std::vector<std::string> current{std::move(fixed)};
  std::vector<std::string> next;
  const size_t last = elements.size() - 1;
  for (size_t k = first; k < last && !current.empty(); ++k) {
    const Pattern element(elements[k]);
    next.clear();
    for (const std::string& dir : current) {
      int errnum = 0;
      const Listing listing = ListDir(io, dir, k == first ? &errnum : nullptr);
      if (errnum != 0) {
        out.unlisted = dir;
        out.unlisted_errno = errnum;
      }
      if (listing.entries().empty()) continue;
      if (!element.ok()) {
        out.bad_pattern = true;
        return out;
      }
      const std::string clean = CleanPath(dir);
      for (const Listing::Entry& e : listing.entries()) {
        if (element.Matches(e.name)) next.push_back(JoinPath({clean, e.name}));
      }
    }
    current.swap(next);
  }
  out.element = std::string(elements[last]);
  if (!Pattern(out.element).ok()) {
    // Malformed, it matches nothing, but it is an error as soon as any
    // entry is compared against it.
    for (const std::string& dir : current) {
      if (!ListDir(io, dir).entries().empty()) {
        out.bad_pattern = true;
        break;
      }
    }
    return out;
  }
  out.dirs.reserve(current.size());
  for (std::string& dir : current) out.dirs.push_back(CleanPath(dir));
  return out;
}

}  // namespace hostinfo::platform
