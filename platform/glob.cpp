#include "platform/glob.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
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

// Lists `dir`; an empty listing when it cannot be opened.
Listing ListDir(const std::string& dir) {
  const int fd = OpenDir(dir.c_str());
  if (fd < 0) return Listing::Of(-1);
  Listing listing = Listing::Of(fd);
  syscall(SYS_close, fd);
  return listing;
}

inline bool ByName(const Listing::Entry& a, const Listing::Entry& b) {
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  if (a.name.size() <= 8 || b.name.size() <= 8) return a.name.size() < b.name.size();
  return a.name.substr(8) < b.name.substr(8);
}

}  // namespace

int OpenDir(const char* path) {
  // syscall(2), not open(3): see read_file.cpp.
  int fd;
  do {
    fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  } while (fd < 0 && errno == EINTR);
  return fd;
}

Listing Listing::Of(int fd) {
  Listing l;
  if (fd < 0) return l;
  alignas(dirent64) char buf[32768];
  while (true) {
    // An error ends the listing like its end does: what was listed so far
    // is used.
    const ssize_t got = getdents64(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // Room for every name of this batch, which is smaller than the batch.
    l.bytes_.reserve(l.bytes_.size() + static_cast<size_t>(got));
    l.entries_.reserve(l.entries_.size() + static_cast<size_t>(got) / 24);
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const dirent64*>(buf + at);
      at += e->d_reclen;
      const char* n = e->d_name;
      if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
      const size_t len = std::strlen(n);
      uint64_t prefix = 0;
      if (len >= 8) {
        std::memcpy(&prefix, n, 8);
        prefix = __builtin_bswap64(prefix);
      } else {
        for (size_t i = 0; i < 8; ++i) {
          prefix = (prefix << 8) | (i < len ? static_cast<unsigned char>(n[i]) : 0);
        }
      }
      const auto name_at = static_cast<uint32_t>(l.bytes_.size());
      l.bytes_.insert(l.bytes_.end(), n, n + len + 1);  // with its NUL
      // Pointed to again once the bytes no longer move.
      l.entries_.push_back({{l.bytes_.data(), len}, e->d_type, name_at, prefix});
    }
  }
  for (Entry& e : l.entries_) e.name = {l.bytes_.data() + e.at, e.name.size()};
  std::sort(l.entries_.begin(), l.entries_.end(),
            [](const Entry& a, const Entry& b) { return ByName(a, b); });
  return l;
}

int Listing::TypeOf(std::string_view name) const {
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                                   [](const Entry& e, std::string_view n) { return e.name < n; });
  if (it == entries_.end() || it->name != name) return -1;
  return it->type;
}

LastLevel ExpandToLastLevel(std::string_view base, std::string_view pattern) {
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
    fixed = "/";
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
      const Listing listing = ListDir(dir);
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
      if (!ListDir(dir).entries().empty()) {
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
