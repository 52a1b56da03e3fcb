// Shell-style matching of one file name against one pattern element.
#ifndef HOSTINFO_PLATFORM_MATCH_H_
#define HOSTINFO_PLATFORM_MATCH_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hostinfo::platform {

/// How to write a pattern character literally, for a message about a
/// malformed pattern.
inline constexpr std::string_view kLiteralHint = "a \\ before *, ?, [ or \\ makes it literal";

/// Returns whether `s` holds a pattern character: '*', '?', '[' or '\'.
[[nodiscard]] bool HasMeta(std::string_view s);

/// One compiled pattern element (no '/' in it).
///
/// Syntax: '*' matches any run of bytes, the empty run included; '?'
/// matches one character (or one invalid unit); '[' opens a class of items,
/// negated by a leading '^', closed by ']' once it holds an item; an item is
/// one character or '\' and one character, optionally followed by '-' and a
/// second such, and may not begin with '-' or ']'; outside a class '\' makes
/// the next byte literal. Everything else matches itself byte for byte. As
/// in path names, only a literal '/' matches '/': '*', '?' and classes never
/// do.
///
/// Malformed: an element that ends inside a class, a class item that is not
/// valid UTF-8, or a '\' as the element's last byte. A malformed pattern
/// matches nothing.
class Pattern {
 public:
  /// Compiles `element`.
  explicit Pattern(std::string_view element);

  /// Returns whether the element was well formed.
  [[nodiscard]] bool ok() const { return ok_; }

  /// Returns whether `name` matches the whole element.
  [[nodiscard]] bool Matches(std::string_view name) const;

  /// `Matches` for a directory entry's name, which never holds '/'.
  [[nodiscard]] bool MatchesEntry(std::string_view name) const {
    return fixed_width_ ? ok_ && MatchesGreedily(name) : Matches(name);
  }

 private:
  enum class Kind : uint8_t { kLiteral, kAny, kClass };
  struct Token {
    Kind kind;
    unsigned char byte;   // kLiteral
    bool negated;         // kClass
    uint32_t begin, end;  // kClass: its ranges in ranges_
  };
  struct Range {
    char32_t lo, hi;
  };
  // A run of tokens, led by a star or not.
  struct Chunk {
    bool star;
    uint32_t begin, end;  // its tokens in tokens_
  };

  bool Compile(std::string_view p);
  // Matches token `t` at the start of the non-empty `s`; on success,
  // `*size` is the number of bytes it took.
  bool MatchToken(const Token& t, std::string_view s, size_t* size) const;
  // `Matches` for an element of literals and stars only, on a name without
  // '/'.
  bool MatchesGreedily(std::string_view name) const;

  // Every place a match can reach, token by token: exact for any element.
  bool MatchesByPlaces(std::string_view name) const;

  bool ok_ = false;
  bool fixed_width_ = true;  // no '?' and no class
  // When fixed width: every chunk's bytes, one after another; the literal
  // that must begin the name (before any star), the one that must end it
  // (after the last star), and those between, each placed leftmost.
  struct Span {
    uint32_t at, len;
  };
  std::string literal_bytes_;
  bool has_star_ = false;
  Span head_{}, tail_{};
  std::vector<Span> middles_;
  size_t min_len_ = 0;  // the literals' bytes in all
  std::vector<Chunk> chunks_;
  std::vector<Token> tokens_;
  std::vector<Range> ranges_;
};

}  // namespace hostinfo::platform

#endif  // HOSTINFO_PLATFORM_MATCH_H_
