#include "platform/match.h"

#include <algorithm>
#include <utility>

#include "platform/utf8.h"

namespace hostinfo::platform {

bool HasMeta(std::string_view s) { return s.find_first_of("*?[\\") != std::string_view::npos; }

Pattern::Pattern(std::string_view element) {
  ok_ = Compile(element);
  if (!ok_) {
    chunks_.clear();
    tokens_.clear();
    ranges_.clear();
    return;
  }
  if (fixed_width_) {
    std::vector<Span> spans;
    for (const Chunk& chunk : chunks_) {
      const auto at = static_cast<uint32_t>(literal_bytes_.size());
      for (uint32_t k = chunk.begin; k < chunk.end; ++k) {
        literal_bytes_.push_back(static_cast<char>(tokens_[k].byte));
      }
      has_star_ = has_star_ || chunk.star;
      spans.push_back({at, static_cast<uint32_t>(literal_bytes_.size()) - at});
    }
    min_len_ = literal_bytes_.size();
    size_t first = 0, last = spans.size();
    if (!chunks_.empty() && !chunks_.front().star) head_ = spans[first++];
    if (last > first && chunks_.back().star) tail_ = spans[--last];
    middles_.assign(spans.begin() + static_cast<std::ptrdiff_t>(first),
                    spans.begin() + static_cast<std::ptrdiff_t>(last));
  }
}

bool Pattern::Compile(std::string_view p) {
  size_t i = 0;
  const size_t n = p.size();
  // Reads one class item character at p[i], escaped or not.
  auto class_char = [&](char32_t* out) {
    if (i >= n || p[i] == '-' || p[i] == ']') return false;
    if (p[i] == '\\' && ++i >= n) return false;
    const DecodedRune d = DecodeRune(p.substr(i));
    if (d.rune == kRuneError && d.size == 1) return false;
    i += d.size;
    *out = d.rune;
    return i < n;  // a class that ends here never closes
  };
  bool star = false;
  while (i < n) {
    if (p[i] == '*') {
      star = true;
      ++i;
      continue;
    }
    if (star || chunks_.empty()) {
      chunks_.push_back(
          {star, static_cast<uint32_t>(tokens_.size()), static_cast<uint32_t>(tokens_.size())});
      star = false;
    }
    Token t{};
    switch (p[i]) {
      case '?':
        t.kind = Kind::kAny;
        ++i;
        break;
      case '\\':
        if (++i >= n) return false;
        t.kind = Kind::kLiteral;
        t.byte = static_cast<unsigned char>(p[i++]);
        break;
      case '[': {
        ++i;
        t.kind = Kind::kClass;
        if (i < n && p[i] == '^') {
          t.negated = true;
          ++i;
        }
        t.begin = static_cast<uint32_t>(ranges_.size());
        while (true) {
          if (i < n && p[i] == ']' && ranges_.size() > t.begin) {
            ++i;
            break;
          }
          Range r{};
          if (!class_char(&r.lo)) return false;
          r.hi = r.lo;
          if (p[i] == '-') {
            ++i;
            if (!class_char(&r.hi)) return false;
          }
          ranges_.push_back(r);
        }
        t.end = static_cast<uint32_t>(ranges_.size());
        break;
      }
      default:
        t.kind = Kind::kLiteral;
        t.byte = static_cast<unsigned char>(p[i++]);
        break;
    }
    if (t.kind != Kind::kLiteral) fixed_width_ = false;
    tokens_.push_back(t);
    chunks_.back().end = static_cast<uint32_t>(tokens_.size());
  }
  if (star) {
    chunks_.push_back(
        {true, static_cast<uint32_t>(tokens_.size()), static_cast<uint32_t>(tokens_.size())});
  }
  return true;
}

bool Pattern::MatchToken(const Token& t, std::string_view s, size_t* size) const {
  if (t.kind == Kind::kLiteral) {
    *size = 1;
    return static_cast<unsigned char>(s[0]) == t.byte;
  }
  if (s[0] == '/') return false;  // only a literal '/' matches '/'
  const DecodedRune d = DecodeRune(s);
  *size = d.size;
  if (t.kind == Kind::kAny) return true;
  bool in = false;
  for (uint32_t r = t.begin; r < t.end && !in; ++r) {
    in = ranges_[r].lo <= d.rune && d.rune <= ranges_[r].hi;
  }
  return in != t.negated;
}

bool Pattern::Matches(std::string_view name) const {
  if (!ok_) return false;
  if (fixed_width_ && name.find('/') == std::string_view::npos) return MatchesGreedily(name);
  return MatchesByPlaces(name);
}

bool Pattern::MatchesByPlaces(std::string_view name) const {
  // '?' and classes take a whole character, so a later start of a chunk can
  // end before an earlier one: track every place the match can have
  // reached, token by token.
  const size_t n = name.size();
  std::vector<char> heap;
  char stack[2 * 257];
  char* cur = stack;
  if (2 * (n + 1) > sizeof stack) {
    heap.resize(2 * (n + 1));
    cur = heap.data();
  }
  char* next = cur + n + 1;
  std::fill(cur, cur + n + 1, 0);
  cur[0] = 1;
  auto star = [&] {
    bool reach = false;
    for (size_t q = 0; q <= n; ++q) {
      reach = reach || cur[q];
      next[q] = reach;
      if (q < n && name[q] == '/') reach = false;  // '*' never crosses '/'
    }
    std::swap(cur, next);
  };
  for (const Chunk& chunk : chunks_) {
    if (chunk.star) star();
    for (uint32_t k = chunk.begin; k < chunk.end; ++k) {
      std::fill(next, next + n + 1, 0);
      bool any = false;
      for (size_t p = 0; p < n; ++p) {
        size_t size = 0;
        if (cur[p] && MatchToken(tokens_[k], name.substr(p), &size)) {
          next[p + size] = 1;
          any = true;
        }
      }
      if (!any) return false;
      std::swap(cur, next);
    }
  }
  return cur[n] != 0;
}

bool Pattern::MatchesGreedily(std::string_view name) const {
  // Literal chunks have one width wherever they start: the head must begin
  // the name and the tail end it, and each literal between may take its
  // leftmost place that fits. Names are short: plain loops beat calls into
  // the C library.
  const auto same = [](const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  };
  const char* const d = name.data();
  const size_t n = name.size();
  const char* const lit = literal_bytes_.data();
  if (!has_star_) return n == min_len_ && same(d, lit, n);
  if (n < min_len_ || !same(d, lit + head_.at, head_.len)) return false;
  const size_t end = n - tail_.len;
  if (!same(d + end, lit + tail_.at, tail_.len)) return false;
  size_t pos = head_.len;
  for (const Span& m : middles_) {
    const char* const want = lit + m.at;
    while (true) {
      if (end - pos < m.len) return false;
      if (d[pos] == want[0] && same(d + pos + 1, want + 1, m.len - 1)) break;
      ++pos;
    }
    pos += m.len;
  }
  return true;
}

}  // namespace hostinfo::platform
