// Lexical operations on '/'-separated paths; none touches the file system.
#ifndef HOSTINFO_PLATFORM_PATH_H_
#define HOSTINFO_PLATFORM_PATH_H_

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace hostinfo::platform {

/// Returns the shortest path that names the same file as `path`, by
/// lexical rules alone: runs of '/' become one, "." elements are dropped,
/// ".." removes the element before it, ".." right after the root is
/// dropped, a leading ".." of a relative path stays, no trailing '/' but for
/// "/" itself, and a path that cleans to nothing becomes ".".
[[nodiscard]] std::string CleanPath(std::string_view path);

/// Joins `elements` with '/' and cleans the result. Leading empty elements
/// are skipped and empty ones further on add nothing; when every element is
/// empty the result is the empty text. An element that begins with '/' is
/// appended like any other.
[[nodiscard]] std::string JoinPath(std::span<const std::string_view> elements);

/// `JoinPath` for a list written in place.
[[nodiscard]] std::string JoinPath(std::initializer_list<std::string_view> elements);

/// Returns the last element of the clean path `path`: what follows its last
/// '/' ("b" for "/a/b"), or `path` itself when it has none.
[[nodiscard]] inline std::string_view BaseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

/// Returns the clean path `path` without its last element: "/a" for "/a/b",
/// "/" for "/a", "." for "a".
[[nodiscard]] inline std::string_view DirName(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

}  // namespace hostinfo::platform

#endif  // HOSTINFO_PLATFORM_PATH_H_
