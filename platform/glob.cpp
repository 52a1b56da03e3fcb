#include "platform/glob.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/match.h"
#include "platform/path.h"

namespace hostinfo::platform {
namespace {

// Lists the entries of the directory `dir` but "." and "..", sorted in
// byte order. Returns nothing when `dir` cannot be opened as a directory.
std::vector<std::string> ListSorted(const std::string& dir) {
  std::vector<std::string> names;
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    close(fd);
    return names;
  }
  // A failing readdir ends the listing like its end does: what was listed
  // so far is used.
  while (const dirent* e = readdir(d)) {
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    names.emplace_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Appends to `*out` the entries of `dir` that match `element`. Returns false
// when the element is malformed and an entry was compared against it.
bool GlobDir(const std::string& dir, const Pattern& element,
             std::vector<std::string>* out) {
  const std::vector<std::string> names = ListSorted(dir);
  if (!names.empty() && !element.ok()) return false;
  for (const std::string& name : names) {
    if (element.Matches(name)) out->push_back(JoinPath({dir, name}));
  }
  return true;
}

}  // namespace

GlobResult Glob(std::string_view pattern) {
  GlobResult result;
  if (!HasMeta(pattern)) {
    struct stat st;
    if (lstat(std::string(pattern).c_str(), &st) == 0) {
      result.paths.emplace_back(pattern);
    }
    return result;
  }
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
  while (!HasMeta(elements[first])) {
    prefix_len += elements[first].size() + 1;
    ++first;
  }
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
  for (size_t k = first; k < elements.size(); ++k) {
    const Pattern element(elements[k]);
    next.clear();
    for (const std::string& dir : current) {
      if (!GlobDir(dir, element, &next)) {
        result.bad_pattern = true;
        return result;
      }
    }
    current.swap(next);
    if (current.empty()) break;
  }
  result.paths = std::move(current);
  return result;
}

}  // namespace hostinfo::platform
