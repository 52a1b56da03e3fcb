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

}  // namespace hostinfo::platform

#endif  // HOSTINFO_PLATFORM_PATH_H_
