// Fuzz target: ParseFloat accepts exactly the number grammar, agrees with
// the C library's conversion, and every finite value it gives survives the
// trip through the JSON number form.
#include <stdlib.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/json.h"
#include "platform/parse_float.h"

namespace {

using hostinfo::platform::AppendJsonNumber;
using hostinfo::platform::ParseFloat;

// Aborting is what makes the fuzzer record the input as a failure. The text is printed as a C
// string, so it is cut at the first NUL byte.
[[noreturn]] void Fail(const char* what, const std::string& in) {
  std::fprintf(stderr, "%s: [%s]\n", what, in.c_str());
  std::abort();
}

// sign? (digits '.'? digits? | '.' digits) ([eE] sign? digits)?
bool IsNumberText(const std::string& s) {
  size_t i = 0;
  // Moves the shared `i` past a run of digits and returns its length, which may be zero; the
  // callers decide whether an empty run is allowed.
  auto digits = [&] {
    const size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - from;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t mantissa = digits();
  if (i < s.size() && s[i] == '.') {
    ++i;
    mantissa += digits();
  }
  // Digits on both sides of the point count together: "5." and ".5" each give 1 and pass, while
  // "." and "e5" give 0.
  if (mantissa == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == s.size();
}

std::string Folded(const std::string& s) {
  std::string out;
  for (char c : s) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  const std::optional<double> got = ParseFloat(in);
  const std::string folded = Folded(in);
  // Drops one sign for the infinity check only: "+nan" differs from "nan", so it goes on to the
  // grammar check and must be refused.
  const std::string word =
      (!folded.empty() && (folded[0] == '+' || folded[0] == '-')) ? folded.substr(1) : folded;
  if (folded == "nan") {
    if (!got || !std::isnan(*got)) Fail("nan not taken", in);
    return 0;
  }
  if (word == "inf" || word == "infinity") {
    const double want = folded[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    if (!got || *got != want) Fail("infinity not taken", in);
    return 0;
  }
  // Must come before `strtod`, which also takes leading white space, hexadecimal forms and a valid
  // prefix of a longer text.
  if (!IsNumberText(in) || in.find('\0') != std::string::npos) {
    if (got) Fail("outside the grammar but parsed", in);
    return 0;
  }
  errno = 0;
  const double want = std::strtod(in.c_str(), nullptr);
  // "1e400", for example, becomes infinity in `strtod` but must give nothing in `ParseFloat`.
  if (std::isinf(want)) {
    if (got) Fail("overflow not refused", in);
    return 0;
  }
  if (!got) Fail("in the grammar but refused", in);
  // Comparing bits tells -0.0 from 0.0, which `==` would treat as equal, so "-0" must keep its
  // sign.
  if (std::bit_cast<uint64_t>(*got) != std::bit_cast<uint64_t>(want)) Fail("value differs", in);
  std::string text;
  if (!AppendJsonNumber(&text, *got)) Fail("finite without a number form", in);
  const std::optional<double> back = ParseFloat(text);
  if (!back || std::bit_cast<uint64_t>(*back) != std::bit_cast<uint64_t>(*got)) {
    Fail("number form does not read back", in + " -> " + text);
  }
  return 0;
}
