// Fuzz target: cleaning is idempotent and leaves no empty, "." or
// backtracking element, and joining two halves is cleaning the whole.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/path.h"

namespace {

using namespace hostinfo::platform;

// Aborts so that the fuzzer records the input as a crash.
[[noreturn]] void Fail(const char* what, const std::string& in, const std::string& out) {
  std::fprintf(stderr, "%s: [%s] -> [%s]\n", what, in.c_str(), out.c_str());
  std::abort();
}

// Checks `c` against the rules of a clean path; `in` only serves the failure message.
void CheckClean(const std::string& in, const std::string& c) {
  if (c.empty()) Fail("empty", in, c);
  if (CleanPath(c) != c) Fail("not idempotent", in, c);
  // These two are clean yet would fail the checks below, for a trailing slash and a dot element.
  if (c == "/" || c == ".") return;
  if (c.back() == '/') Fail("trailing slash", in, c);
  const bool rooted = c[0] == '/';
  bool real = false;  // a real element seen
  // Starts past the root's '/', which would otherwise read as an empty first element.
  size_t at = rooted ? 1 : 0;
  while (true) {
    const size_t slash = c.find('/', at);
    const std::string e = c.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (e.empty()) Fail("empty element", in, c);
    if (e == ".") Fail("dot element", in, c);
    if (e == "..") {
      if (rooted) Fail("dot-dot in a rooted path", in, c);
      // Only a leading run of ".." may remain in a relative path: "../../a" passes, "a/.." does
      // not.
      if (real) Fail("dot-dot after a real element", in, c);
    } else {
      real = true;
    }
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  const std::string c = CleanPath(in);
  CheckClean(in, c);
  // Joining the path's halves is cleaning the whole.
  const size_t half = in.size() / 2;
  const std::string_view left = std::string_view(in).substr(0, half);
  const std::string_view right = std::string_view(in).substr(half);
  // An empty half is left out because JoinPath skips a leading empty element: "" and "a" join to
  // "a", while the text "/a" built below stays rooted.
  if (!left.empty() && !right.empty()) {
    const std::string j = JoinPath({left, right});
    if (j != CleanPath(std::string(left) + "/" + std::string(right))) Fail("join", in, j);
  }
  return 0;
}
