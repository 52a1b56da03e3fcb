#include "platform/match.h"

#include <string.h>

#include <algorithm>
#include <unordered_map>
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
  min_len_ = tokens_.size();
  for (const Token& t : tokens_) token_bytes_.push_back(static_cast<char>(t.byte));
  runs_.assign(tokens_.size(), 1);
  for (const Chunk& chunk : chunks_) {
    has_star_ = has_star_ || chunk.star;
    for (uint32_t k = chunk.end; k-- > chunk.begin;) {
      const Token& t = tokens_[k];
      has_slash_ = has_slash_ || (t.kind == Kind::kLiteral && t.byte == '/');
      // A UTF-8 character takes at most 4 bytes, an invalid unit 1.
      max_len_ += t.kind == Kind::kLiteral ? 1 : 4;
      if (k + 1 < chunk.end && t.kind != Kind::kClass && tokens_[k + 1].kind == t.kind) {
        runs_[k] = runs_[k + 1] + 1;
      }
    }
  }
  if (fixed_width_) {
    std::vector<Span> spans;
    for (const Chunk& chunk : chunks_) spans.push_back({chunk.begin, chunk.end - chunk.begin});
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
  return Accepts(t, d.rune);
}

bool Pattern::Accepts(const Token& t, char32_t rune) const {
  if (t.kind == Kind::kAny) return true;
  if (t.kind == Kind::kLiteral) return rune == t.byte;
  bool in = false;
  for (uint32_t r = t.begin; r < t.end && !in; ++r) {
    in = ranges_[r].lo <= rune && rune <= ranges_[r].hi;
  }
  return in != t.negated;
}

bool Pattern::Matches(std::string_view name) const {
  if (!ok_ || name.size() < min_len_ || (!has_star_ && name.size() > max_len_)) return false;
  if (fixed_width_ && name.find('/') == std::string_view::npos) return MatchesGreedily(name);
  return MatchesBySegments(name);
}

bool Pattern::MatchesBySegments(std::string_view name) const {
  const bool ascii = std::all_of(name.begin(), name.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Only a literal '/' matches '/', and nothing else does: each piece of
  // the element between them must match the name's piece between its own.
  if (!has_slash_) {
    Text text{name, ascii, {}, {}};
    return name.find('/') == std::string_view::npos && MatchesSegment(chunks_, &text);
  }
  std::vector<Chunk> piece;
  size_t at = 0;  // where the name's piece begins
  for (const Chunk& chunk : chunks_) {
    Chunk part{chunk.star, chunk.begin, chunk.begin};
    for (uint32_t k = chunk.begin; k < chunk.end; ++k) {
      if (tokens_[k].kind != Kind::kLiteral || tokens_[k].byte != '/') {
        part.end = k + 1;
        continue;
      }
      piece.push_back(part);
      const size_t slash = name.find('/', at);
      if (slash == std::string_view::npos) return false;
      Text text{name.substr(at, slash - at), ascii, {}, {}};
      if (!MatchesSegment(piece, &text)) return false;
      piece.clear();
      at = slash + 1;
      part = Chunk{false, k + 1, k + 1};
    }
    piece.push_back(part);
  }
  Text rest{name.substr(at), ascii, {}, {}};
  return rest.s.find('/') == std::string_view::npos && MatchesSegment(piece, &rest);
}

bool Pattern::Walk(const Chunk& chunk, Text* text, size_t from, size_t* end) const {
  const std::string_view s = text->s;
  size_t p = from;
  for (uint32_t k = chunk.begin; k < chunk.end;) {
    const Token& t = tokens_[k];
    const uint32_t run = std::min(runs_[k], chunk.end - k);  // a '/' may have cut the chunk
    if (t.kind == Kind::kLiteral || (t.kind == Kind::kAny && text->ascii)) {
      // A run of literals at once; in ASCII, a run of '?' takes a byte each.
      if (s.size() - p < run) return false;
      if (t.kind == Kind::kLiteral &&
          s.substr(p, run) != std::string_view(token_bytes_).substr(k, run)) {
        return false;
      }
      p += run;
      k += run;
      continue;
    }
    if (t.kind == Kind::kAny && run >= 4) {
      FindUnits(text);
      size_t left = run;
      for (; left > 0 && text->number[p] == kNone; --left) ++p;
      const size_t i = text->number[p] + left;
      if (i >= text->starts.size()) return false;
      p = text->starts[i];
      k += run;
      continue;
    }
    size_t size = 0;
    if (p == s.size() || !MatchToken(t, s.substr(p), &size)) return false;
    p += size;
    ++k;
  }
  *end = p;
  return true;
}

void Pattern::FindUnits(Text* text) {
  if (!text->number.empty()) return;
  const std::string_view s = text->s;
  text->number.assign(s.size() + 1, kNone);
  for (size_t q = 0;; q += DecodeRune(s.substr(q)).size) {
    text->number[q] = static_cast<uint32_t>(text->starts.size());
    text->starts.push_back(static_cast<uint32_t>(q));
    if (q == s.size()) break;
  }
}

size_t Pattern::EarliestEndInUnits(const Chunk& chunk, Text* text, size_t from) const {
  FindUnits(text);
  const std::string_view s = text->s;
  const std::vector<uint32_t>& starts = text->starts;
  const size_t k = chunk.end - chunk.begin;
  size_t best = std::string_view::npos, end = 0;
  // Starts inside the character at `from`, before the next unit.
  size_t first = from;
  for (; text->number[first] == kNone; ++first) {
    if (Walk(chunk, text, first, &end)) best = std::min(best, end);
  }
  // A start inside a later character takes its continuation bytes as
  // invalid units, one each, then goes on from the next unit: the run's
  // first `d` tokens must take an invalid unit, for d of 1 to 3.
  uint64_t inside = 0;
  for (size_t d = 1; d <= 3 && Accepts(tokens_[chunk.begin + d - 1], kRuneError); ++d) {
    inside |= uint64_t{1} << (d - 1);
  }
  // Shift-and over the units, with each rune's mask made once.
  const size_t words = (k + 63) / 64;
  std::vector<uint64_t> masks, state(words, 0);
  std::unordered_map<char32_t, size_t> mask_of;
  const uint64_t top = uint64_t{1} << ((k - 1) % 64);
  for (size_t i = text->number[first]; i + 1 < starts.size(); ++i) {
    const char32_t rune = DecodeRune(s.substr(starts[i])).rune;
    auto [it, added] = mask_of.try_emplace(rune, masks.size());
    if (added) {
      masks.resize(masks.size() + words, 0);
      for (size_t j = 0; j < k; ++j) {
        if (Accepts(tokens_[chunk.begin + j], rune))
          masks[it->second + j / 64] |= uint64_t{1} << (j % 64);
      }
    }
    if (i > text->number[first]) {
      // Starts inside the unit before this one, d bytes before its end.
      const size_t width = starts[i] - starts[i - 1];
      if (width > 1) state[0] |= inside & ((uint64_t{1} << (width - 1)) - 1);
    }
    uint64_t carry = 1;  // a start at this unit
    for (size_t w = 0; w < words; ++w) {
      const uint64_t next_carry = state[w] >> 63;
      state[w] = ((state[w] << 1) | carry) & masks[it->second + w];
      carry = next_carry;
    }
    // The first run to end here ends earliest.
    if (state[words - 1] & top) return std::min<size_t>(best, starts[i + 1]);
  }
  return best;
}

bool Pattern::MatchesSegment(std::span<const Chunk> chunks, Text* text) const {
  // After a star every later place is reachable (the piece holds no '/'),
  // so only the earliest end of each run matters, and the last run must end
  // the piece.
  const size_t n = text->s.size();
  size_t pos = 0;
  for (size_t i = 0; i < chunks.size(); ++i) {
    const Chunk& c = chunks[i];
    const bool last = i + 1 == chunks.size();
    const size_t k = c.end - c.begin;  // tokens, each taking a byte or more
    size_t end = 0;
    if (!c.star) {
      if (!Walk(c, text, pos, &end)) return false;
      pos = end;
      continue;
    }
    if (last && k == 0) return true;
    if (n - pos < k) return false;
    if (last) {
      // The run takes at most 4 bytes a token, and exactly one in ASCII.
      size_t width = 0;
      for (uint32_t t = c.begin; t < c.end; ++t) {
        width += text->ascii || tokens_[t].kind == Kind::kLiteral ? 1 : 4;
      }
      for (size_t from = n - std::min(width, n - pos); from + k <= n; ++from) {
        if (Walk(c, text, from, &end) && end == n) return true;
      }
      return false;
    }
    if (text->ascii) {
      // Every token takes one byte: the earliest end is that of the first
      // place where the run matches.
      const size_t at = FindInAscii(c, text->s, pos);
      if (at == std::string_view::npos) return false;
      pos = at + k;
      continue;
    }
    // A long run with a class, and without literals above 0x7f, which
    // may match inside a character, is sought at every unit at once; runs
    // of '?' are stepped over faster.
    const auto by_unit = [&] {
      bool has_class = false;
      for (uint32_t t = c.begin; t < c.end; ++t) {
        if (tokens_[t].kind == Kind::kLiteral && tokens_[t].byte >= 0x80) return false;
        has_class = has_class || tokens_[t].kind == Kind::kClass;
      }
      return has_class;
    };
    if (k > 3 && (n - pos) * k > 4096 && by_unit()) {
      const size_t at = EarliestEndInUnits(c, text, pos);
      if (at == std::string_view::npos) return false;
      pos = at;
      continue;
    }
    // The earliest end: a later start ends k bytes past it or more.
    size_t best = std::string_view::npos;
    for (size_t from = pos; from + k <= n && from + k < best; ++from) {
      if (Walk(c, text, from, &end)) best = std::min(best, end);
    }
    if (best == std::string_view::npos) return false;
    pos = best;
  }
  return pos == n;
}

size_t Pattern::FindInAscii(const Chunk& chunk, std::string_view s, size_t from) const {
  const size_t k = chunk.end - chunk.begin;
  size_t end = 0;
  if ((s.size() - from) * k <= 4096) {  // too little work to pay for the masks
    for (size_t at = from; at + k <= s.size(); ++at) {
      Text text{s, true, {}, {}};
      if (Walk(chunk, &text, at, &end)) return at;
    }
    return std::string_view::npos;
  }
  // Shift-and: bit j of `state` is set at byte i when the run's first j+1
  // tokens match the bytes that end at i.
  const size_t words = (k + 63) / 64;
  std::vector<uint64_t> masks(128 * words, 0), state(words, 0);
  for (size_t j = 0; j < k; ++j) {
    const Token& t = tokens_[chunk.begin + j];
    for (unsigned b = 0; b < 128; ++b) {
      const char c = static_cast<char>(b);
      size_t size = 0;
      if (MatchToken(t, std::string_view(&c, 1), &size)) {
        masks[b * words + j / 64] |= uint64_t{1} << (j % 64);
      }
    }
  }
  const uint64_t top = uint64_t{1} << ((k - 1) % 64);
  for (size_t i = from; i < s.size(); ++i) {
    const uint64_t* mask = &masks[static_cast<unsigned char>(s[i]) * words];
    uint64_t carry = 1;  // a match may begin at every byte
    for (size_t w = 0; w < words; ++w) {
      const uint64_t next_carry = state[w] >> 63;
      state[w] = ((state[w] << 1) | carry) & mask[w];
      carry = next_carry;
    }
    if (state[words - 1] & top) return i + 1 - k;
  }
  return std::string_view::npos;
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
  const char* const lit = token_bytes_.data();
  if (!has_star_) return n == min_len_ && same(d, lit, n);
  if (n < min_len_ || !same(d, lit + head_.at, head_.len)) return false;
  const size_t end = n - tail_.len;
  if (!same(d + end, lit + tail_.at, tail_.len)) return false;
  size_t pos = head_.len;
  for (const Span& m : middles_) {
    const char* const want = lit + m.at;
    if (m.len == 1) {
      // One byte, as a separator between stars is: its first place.
      const char c = want[0];
      while (pos < end && d[pos] != c) ++pos;
      if (pos == end) return false;
      ++pos;
      continue;
    }
    if (end - pos > 4096 && m.len > 16) {
      // Long enough for the C library's search, which is linear, to pay.
      const void* at = memmem(d + pos, end - pos, want, m.len);
      if (at == nullptr) return false;
      pos = static_cast<size_t>(static_cast<const char*>(at) - d) + m.len;
      continue;
    }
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
