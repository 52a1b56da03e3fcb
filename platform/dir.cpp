#include "platform/dir.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace hostinfo::platform {

UniqueFd OpenDir(const char* path) {
  // syscall(2), not open(3): see read_file.cpp.
  int fd;
  do {
    fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  } while (fd < 0 && errno == EINTR);
  return UniqueFd(fd);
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
      Entry& entry = l.entries_.emplace_back();
      // The name is pointed to again once the bytes no longer move.
      entry.name = {l.bytes_.data(), len};
      entry.type = e->d_type;
      entry.at_ = static_cast<uint32_t>(l.bytes_.size());
      entry.prefix_ = prefix;
      l.bytes_.insert(l.bytes_.end(), n, n + len + 1);  // with its NUL
    }
  }
  for (Entry& e : l.entries_) e.name = {l.bytes_.data() + e.at_, e.name.size()};
  std::sort(l.entries_.begin(), l.entries_.end(), [](const Entry& a, const Entry& b) {
    if (a.prefix_ != b.prefix_) return a.prefix_ < b.prefix_;
    if (a.name.size() <= 8 || b.name.size() <= 8) return a.name.size() < b.name.size();
    return a.name.substr(8) < b.name.substr(8);
  });
  return l;
}

int Listing::TypeOf(std::string_view name) const {
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                                   [](const Entry& e, std::string_view n) { return e.name < n; });
  if (it == entries_.end() || it->name != name) return -1;
  return it->type;
}

}  // namespace hostinfo::platform
