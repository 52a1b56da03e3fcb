// Shell-style matching of one file name against one pattern element.
#ifndef HOSTINFO_PLATFORM_MATCH_H_
#define HOSTINFO_PLATFORM_MATCH_H_

#include <cstddef>
#include <cstdint>
#include <span>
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
///
/// Cost: a name too short or (without '*') too long for the pattern is
/// refused at once. Otherwise each run of tokens after a '*' is sought at
/// every place at once, a bit per token, in a name of ASCII bytes, and at
/// every character at once where the run has a class and no literal above
/// 0x7f: about the name's length times the run's in 64ths. Runs of '?' are
/// stepped over at once, and runs of literals compared at once. What is
/// left (literals above 0x7f, or '?' and literals mixed, in a name that is
/// not ASCII) tries each place where the run can begin: at worst the
/// product of the name's length and the pattern's.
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
  // Whether `t` takes the character `rune`; for a literal, only right for
  // one below 0x80.
  bool Accepts(const Token& t, char32_t rune) const;
  // `Matches` for an element of literals and stars only, on a name without
  // '/'.
  bool MatchesGreedily(std::string_view name) const;

  // A piece of a name between '/'s.
  struct Text {
    std::string_view s;
    bool ascii;  // no byte above 0x7f: '?' and classes take one byte
    // Otherwise, made at the first long run of '?': the places where a
    // unit begins, decoding from the start, and each place's number among
    // them (or kNone). A '?' from any other place, inside a character, takes
    // one continuation byte and so comes to the next of them.
    std::vector<uint32_t> starts, number;
  };
  static constexpr uint32_t kNone = ~uint32_t{0};

  // `Matches` for any element: the element's pieces between literal '/'s
  // against the name's pieces between '/'s, one by one.
  bool MatchesBySegments(std::string_view name) const;
  // Whether `chunks`, which hold no literal '/', match the whole of `text`.
  bool MatchesSegment(std::span<const Chunk> chunks, Text* text) const;
  // Where `chunk` first matches in the ASCII `s` from `from` on, or npos:
  // every token takes one byte, so all the places are tried at once, a bit
  // for each token.
  size_t FindInAscii(const Chunk& chunk, std::string_view s, size_t from) const;
  // Fills `text->starts` and `text->number`, once.
  static void FindUnits(Text* text);
  // The earliest end of `chunk`, which holds more than 3 tokens and no
  // literal above 0x7f, from `from` on in the text that is not ASCII, or
  // npos: every unit is tried at once, a bit for each token.
  size_t EarliestEndInUnits(const Chunk& chunk, Text* text, size_t from) const;
  // Matches the tokens of `chunk` one after another from `text->s[from]`;
  // on success, `*end` is where they stopped.
  bool Walk(const Chunk& chunk, Text* text, size_t from, size_t* end) const;

  bool ok_ = false;
  bool fixed_width_ = true;  // no '?' and no class
  bool has_slash_ = false;   // a literal '/' among the tokens
  size_t max_len_ = 0;       // the most bytes the tokens can take, stars aside
  // When fixed width, spans of `token_bytes_`: the literal that must begin
  // the name (before any star), the one that must end it (after the last
  // star), and those between, each placed leftmost. `has_star_` and
  // `min_len_` hold for every element.
  struct Span {
    uint32_t at, len;
  };
  bool has_star_ = false;
  Span head_{}, tail_{};
  std::vector<Span> middles_;
  size_t min_len_ = 0;  // the fewest bytes the tokens take: one each
  std::vector<Chunk> chunks_;
  std::vector<Token> tokens_;
  // For each token: its byte when it is a literal, and how many tokens of
  // its kind (literal or '?') follow one another from it within its chunk.
  std::string token_bytes_;
  std::vector<uint32_t> runs_;
  std::vector<Range> ranges_;
};

}  // namespace hostinfo::platform

#endif  // HOSTINFO_PLATFORM_MATCH_H_
