/*
 * Cleans and joins paths as plain text. CleanPath copies elements left to right into `out`, which
 * serves as a stack that ".." pops, and JoinPath glues its elements with '/' and leaves all
 * tidying to CleanPath.
 */
#include "platform/path.h"

namespace hostinfo::platform {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  size_t r = 0;
  // A ".." may remove elements of `out` only beyond this length.
  size_t floor = 0;
  if (rooted) {
    out.push_back('/');
    r = 1;
    floor = 1;
  }
  while (r < n) {
    if (path[r] == '/' || (path[r] == '.' && (r + 1 == n || path[r + 1] == '/'))) {
      ++r;  // an empty or "." element
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      // Drops the last element with its separator: "/a/b" is cut at index 2 to "/a", while "/a"
      // stops at the floor and leaves "/".
      if (out.size() > floor) {
        size_t w = out.size() - 1;
        while (w > floor && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        // Nothing is left to remove, so the ".." is kept and the floor raised past it: "a/../../b"
        // gives "../b".
        if (!out.empty()) out.push_back('/');
        out += "..";
        floor = out.size();
      }
    } else {
      if (out.size() > (rooted ? 1u : 0u)) out.push_back('/');
      while (r < n && path[r] != '/') out.push_back(path[r++]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(std::span<const std::string_view> elements) {
  size_t first = 0;
  while (first < elements.size() && elements[first].empty()) ++first;
  // Returned here because CleanPath would turn empty text into ".".
  if (first == elements.size()) return "";
  std::string joined;
  for (size_t i = first; i < elements.size(); ++i) {
    if (i > first) joined.push_back('/');
    joined += elements[i];
  }
  return CleanPath(joined);
}

std::string JoinPath(std::initializer_list<std::string_view> elements) {
  return JoinPath(std::span<const std::string_view>(elements.begin(), elements.size()));
}

}  // namespace hostinfo::platform
