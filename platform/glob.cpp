#include "platform/glob.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/match.h"
#include "platform/path.h"

namespace hostinfo::platform {
namespace {

// The sorted entries of one directory, but "." and "..", their bytes kept
// in one block.
class Listing {
 public:
  // Lists the directory open on `fd`, reading it through `fd` itself, which
  // stays open for the caller.
  explicit Listing(int fd) {
    std::vector<std::pair<size_t, size_t>> spans;
    alignas(dirent64) char buf[32768];
    while (true) {
      // An error ends the listing like its end does: what was listed so far
      // is used.
      const ssize_t got = getdents64(fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* e = reinterpret_cast<const dirent64*>(buf + at);
        at += e->d_reclen;
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
        const size_t len = std::strlen(n);
        spans.emplace_back(bytes_.size(), len);
        bytes_.append(n, len);
      }
    }
    names_.reserve(spans.size());
    for (const auto& [at, len] : spans) names_.emplace_back(bytes_.data() + at, len);
    std::sort(names_.begin(), names_.end());
  }

  const std::vector<std::string_view>& names() const { return names_; }

 private:
  std::string bytes_;
  std::vector<std::string_view> names_;
};

// Lists `dir` and calls `on_match(dir_clean, fd, name)` for each entry that
// matches `element`. Returns kBadPattern when the element is malformed and
// an entry was compared against it, kStopped when `on_match` said so.
template <typename OnMatch>
GlobEnd ListAndMatch(const std::string& dir, const Pattern& element, OnMatch&& on_match) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return GlobEnd::kDone;
  GlobEnd end = GlobEnd::kDone;
  {
    const Listing listing(fd);
    if (!listing.names().empty() && !element.ok()) {
      end = GlobEnd::kBadPattern;
    } else {
      const std::string clean = CleanPath(dir);
      for (std::string_view name : listing.names()) {
        if (element.Matches(name) && !on_match(clean, fd, name)) {
          end = GlobEnd::kStopped;
          break;
        }
      }
    }
  }
  close(fd);
  return end;
}

}  // namespace

GlobEnd ForEachMatch(std::string_view pattern, const GlobVisitor& visit) {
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
  if (first == elements.size()) return GlobEnd::kDone;
  // The fixed part loses its final '/', unless it is the root itself.
  std::string base;
  if (prefix_len == 0) {
    base = ".";
  } else if (prefix_len == 1) {
    base = "/";
  } else {
    base = std::string(pattern.substr(0, prefix_len - 1));
  }

  std::vector<std::string> current{std::move(base)};
  std::vector<std::string> next;
  const size_t last = elements.size() - 1;
  for (size_t k = first; k < last && !current.empty(); ++k) {
    const Pattern element(elements[k]);
    next.clear();
    for (const std::string& dir : current) {
      const GlobEnd end = ListAndMatch(dir, element, [&](const std::string& clean, int,
                                                         std::string_view name) {
        next.push_back(JoinPath({clean, name}));
        return true;
      });
      if (end == GlobEnd::kBadPattern) return end;
    }
    current.swap(next);
  }
  const Pattern element(elements[last]);
  for (const std::string& dir : current) {
    const GlobEnd end = ListAndMatch(dir, element, visit);
    if (end != GlobEnd::kDone) return end;
  }
  return GlobEnd::kDone;
}

}  // namespace hostinfo::platform
