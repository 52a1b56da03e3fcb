// Fuzz target: a pattern element and a name, split at the first NUL byte.
// The pattern is reported malformed exactly when the grammar says so, and its
// matching agrees with an exhaustive reference, on any bytes. Run under
// AddressSanitizer with a time limit, this also keeps matching in bounds and
// fast on pathological patterns.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/match.h"
#include "platform/utf8.h"

namespace {

using hostinfo::platform::DecodeRune;
using hostinfo::platform::kRuneError;
using hostinfo::platform::Pattern;

[[noreturn]] void Fail(const char* what, const std::string& p, const std::string& n) {
  std::fprintf(stderr, "%s: pattern [%s] name [%s]\n", what, p.c_str(), n.c_str());
  std::abort();
}

// One element of the reference: kind '*', '?', '[' (with ranges) or a byte.
struct Ref {
  explicit Ref(char k, unsigned char b = 0) : kind(k), byte(b) {}
  char kind;
  unsigned char byte;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;
};

// Parses `p` by the grammar; returns false when it is malformed.
bool ParseReference(const std::string& p, std::vector<Ref>* out) {
  size_t i = 0;
  // A class character: not '-' or ']' unescaped, valid UTF-8, and the class
  // must go on after it.
  auto class_char = [&](char32_t* r) -> bool {
    if (i >= p.size()) return false;
    if (p[i] == '-' || p[i] == ']') return false;
    if (p[i] == '\\') {
      ++i;
      if (i >= p.size()) return false;
    }
    const auto d = DecodeRune(std::string_view(p).substr(i));
    if (d.rune == kRuneError && d.size == 1) return false;
    *r = d.rune;
    i += d.size;
    return i < p.size();
  };
  while (i < p.size()) {
    const char c = p[i];
    if (c == '*' || c == '?') {
      out->push_back(Ref(c));
      ++i;
    } else if (c == '\\') {
      if (i + 1 == p.size()) return false;
      out->push_back(Ref('b', static_cast<unsigned char>(p[i + 1])));
      i += 2;
    } else if (c == '[') {
      Ref ref('[');
      ++i;
      if (i < p.size() && p[i] == '^') {
        ref.negated = true;
        ++i;
      }
      do {
        char32_t lo, hi;
        if (!class_char(&lo)) return false;
        hi = lo;
        if (p[i] == '-') {
          ++i;
          if (!class_char(&hi)) return false;
        }
        ref.ranges.emplace_back(lo, hi);
      } while (p[i] != ']');
      ++i;
      out->push_back(std::move(ref));
    } else {
      out->push_back(Ref('b', static_cast<unsigned char>(c)));
      ++i;
    }
  }
  return true;
}

// Whether `name` matches `refs`, by trying every split: a literal takes a
// byte, '?' and a class one character (an invalid byte being one), and only
// a literal '/' matches '/'.
bool MatchReference(const std::vector<Ref>& refs, const std::string& name) {
  const size_t t = refs.size(), n = name.size();
  // ok[i][j]: refs[i..] matches name[j..].
  std::vector<std::vector<char>> ok(t + 1, std::vector<char>(n + 1, 0));
  ok[t][n] = 1;
  for (size_t i = t; i-- > 0;) {
    for (size_t j = n + 1; j-- > 0;) {
      const Ref& r = refs[i];
      if (r.kind == '*') {
        ok[i][j] = ok[i + 1][j] || (j < n && name[j] != '/' && ok[i][j + 1]);
        continue;
      }
      if (j == n) continue;
      const auto c = static_cast<unsigned char>(name[j]);
      if (r.kind == 'b') {
        ok[i][j] = c == r.byte && ok[i + 1][j + 1];
        continue;
      }
      const auto d = DecodeRune(std::string_view(name).substr(j));
      bool one = c != '/';
      if (r.kind == '[') {
        bool in = false;
        for (const auto& [lo, hi] : r.ranges) in = in || (lo <= d.rune && d.rune <= hi);
        one = one && in != r.negated;
      }
      ok[i][j] = one && ok[i + 1][j + d.size];
    }
  }
  return ok[0][0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  const size_t nul = in.find('\0');
  const std::string pattern = in.substr(0, nul);
  const std::string name = nul == std::string::npos ? std::string() : in.substr(nul + 1);
  const Pattern p(pattern);
  std::vector<Ref> refs;
  const bool valid = ParseReference(pattern, &refs);
  if (p.ok() != valid)
    Fail(valid ? "well formed but refused" : "malformed but taken", pattern, name);
  const bool got = p.Matches(name);
  if (!valid) {
    if (got) Fail("malformed pattern matched", pattern, name);
    return 0;
  }
  // A literal '/' in the pattern, which the expansion never gives but a
  // chip filter may, is compared too.
  if (pattern.size() <= 512 && name.size() <= 512 && got != MatchReference(refs, name)) {
    Fail(got ? "matched, reference did not" : "reference matched, Matches did not", pattern, name);
  }
  return 0;
}
