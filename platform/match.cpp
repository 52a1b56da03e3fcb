#include "platform/match.h"

#include "platform/utf8.h"

namespace hostinfo::platform {

bool HasMeta(std::string_view s) {
  return s.find_first_of("*?[\\") != std::string_view::npos;
}

Pattern::Pattern(std::string_view element) {
  ok_ = Compile(element);
  if (!ok_) {
    chunks_.clear();
    tokens_.clear();
    ranges_.clear();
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
      chunks_.push_back({star, static_cast<uint32_t>(tokens_.size()),
                         static_cast<uint32_t>(tokens_.size())});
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
    tokens_.push_back(t);
    chunks_.back().end = static_cast<uint32_t>(tokens_.size());
  }
  if (star) {
    chunks_.push_back({true, static_cast<uint32_t>(tokens_.size()),
                       static_cast<uint32_t>(tokens_.size())});
  }
  return true;
}

bool Pattern::MatchChunk(const Chunk& chunk, std::string_view s,
                         std::string_view* rest) const {
  for (uint32_t k = chunk.begin; k < chunk.end; ++k) {
    if (s.empty()) return false;
    const Token& t = tokens_[k];
    if (t.kind == Kind::kLiteral) {
      if (static_cast<unsigned char>(s[0]) != t.byte) return false;
      s.remove_prefix(1);
      continue;
    }
    if (s[0] == '/') return false;  // only a literal '/' matches '/'
    const DecodedRune d = DecodeRune(s);
    s.remove_prefix(d.size);
    if (t.kind == Kind::kAny) continue;
    bool in = false;
    for (uint32_t r = t.begin; r < t.end && !in; ++r) {
      in = ranges_[r].lo <= d.rune && d.rune <= ranges_[r].hi;
    }
    if (in == t.negated) return false;
  }
  *rest = s;
  return true;
}

bool Pattern::Matches(std::string_view name) const {
  if (!ok_) return false;
  // Each chunk after a star takes its leftmost place that fits; the last
  // chunk must also end the name.
  for (size_t c = 0; c < chunks_.size(); ++c) {
    const Chunk& chunk = chunks_[c];
    const bool last = c + 1 == chunks_.size();
    if (chunk.star && chunk.begin == chunk.end) {
      return name.find('/') == std::string_view::npos;
    }
    std::string_view rest;
    if (MatchChunk(chunk, name, &rest) && (rest.empty() || !last)) {
      name = rest;
      continue;
    }
    if (!chunk.star) return false;
    bool found = false;
    for (size_t i = 0; i < name.size() && name[i] != '/'; ++i) {
      if (MatchChunk(chunk, name.substr(i + 1), &rest) && (!last || rest.empty())) {
        name = rest;
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return name.empty();
}

}  // namespace hostinfo::platform
