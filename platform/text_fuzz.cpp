// Fuzz target: lower-casing gives valid UTF-8 that agrees, character by
// character, with the generated simple lower-case table; trimming removes
// only white space, from the ends only, and all of it.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/text.h"
#include "platform/unicode_lower.h"
#include "platform/utf8.h"

namespace {

using namespace hostinfo::platform;

// Aborting is what makes the fuzzer record the input as a failure.
[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// The size tells the two cases apart: a real U+FFFD takes three bytes and is valid, an invalid
// unit takes one.
bool ValidUtf8(std::string_view s) {
  while (!s.empty()) {
    const auto d = DecodeRune(s);
    if (d.rune == kRuneError && d.size == 1) return false;
    s.remove_prefix(d.size);
  }
  return true;
}

std::string ToLower(std::string_view s) {
  std::string out;
  AppendLower(&out, s);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  const std::string lower = ToLower(in);
  if (!ValidUtf8(lower)) Fail("lower case is not valid UTF-8");
  std::string want;
  for (std::string_view s = in; !s.empty();) {
    const auto d = DecodeRune(s);
    // Tests the whole input, as AppendLower does, so each of its two paths has its own
    // expectation; in the bytewise one 'A' (65) plus 32 gives 'a' (97).
    if (IsAscii(in)) {
      want += static_cast<char>((s[0] >= 'A' && s[0] <= 'Z') ? s[0] + 32 : s[0]);
    } else {
      const char32_t l = SimpleLower(d.rune);
      // The check that lower-casing twice changes nothing holds only if mapped characters map to
      // themselves.
      if (SimpleLower(l) != l) Fail("table is not idempotent");
      AppendRune(&want, l);
    }
    s.remove_prefix(d.size);
  }
  if (lower != want) Fail("lower case disagrees with the table");
  if (ToLower(lower) != lower) Fail("lower-casing twice changes the text");

  const std::string_view t = TrimSpace(in);
  // Comes first because the offsets computed below are valid only when the result points into the
  // input.
  if (t.data() < in.data() || t.data() + t.size() > in.data() + in.size()) Fail("not a part");
  if (!t.empty()) {
    const auto first = DecodeRune(t);
    const auto last = DecodeLastRune(t);
    // An invalid unit may stay at an end, since trimming stops at it.
    if ((first.size > 1 || first.rune != kRuneError) && IsSpace(first.rune))
      Fail("space left in front");
    if ((last.size > 1 || last.rune != kRuneError) && IsSpace(last.rune)) Fail("space left behind");
  }
  // Everything cut off is white space.
  for (std::string_view cut : {in.substr(0, static_cast<size_t>(t.data() - in.data())),
                               in.substr(static_cast<size_t>(t.data() - in.data()) + t.size())}) {
    // Walks the front cut, then the back one: for " x\n" these are " " and "\n".
    while (!cut.empty()) {
      const auto d = DecodeRune(cut);
      if (d.size == 1 && d.rune == kRuneError) Fail("cut an invalid unit");
      if (!IsSpace(d.rune)) Fail("cut something that is not white space");
      cut.remove_prefix(d.size);
    }
  }
  // Cutting inside a multi-byte character would leave stray bytes, so valid input must stay valid.
  if (ValidUtf8(in) && !ValidUtf8(t)) Fail("trimming broke valid UTF-8");
  return 0;
}
