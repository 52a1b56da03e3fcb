// Fuzz target: for any double bit pattern, the JSON number form has the
// positional or exponent layout its magnitude calls for and reads back as
// the same value, sign of zero included.
#include <stdlib.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/json.h"

namespace {

// Prints the value with %a, whose hexadecimal digits are exact, so a failing double can be rebuilt
// from the message. The abort is what makes the fuzzer record the input.
[[noreturn]] void Fail(const char* what, double v, const std::string& text) {
  std::fprintf(stderr, "%s: %a -> [%s]\n", what, v, text.c_str());
  std::abort();
}

bool AllDigits(const std::string& s, size_t from, size_t to) {
  // An empty range fails, which rejects texts such as ".5", "5." and "-".
  if (from >= to) return false;
  for (size_t i = from; i < to; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// -?(0|[1-9][0-9]*)(\.[0-9]*[1-9])?
bool IsPositional(const std::string& s) {
  size_t i = s[0] == '-' ? 1 : 0;
  const size_t point = s.find('.');
  const size_t int_end = point == std::string::npos ? s.size() : point;
  // A leading zero is allowed only as the sole integer digit: "0.5" passes, "05.5" doesn't.
  if (!AllDigits(s, i, int_end) || (s[i] == '0' && int_end - i > 1)) return false;
  if (point == std::string::npos) return true;
  return AllDigits(s, point + 1, s.size()) && s.back() != '0';
}

// -?[1-9](\.[0-9]*[1-9])?e[+-][1-9][0-9]*
bool IsExponent(const std::string& s) {
  size_t i = s[0] == '-' ? 1 : 0;
  const size_t e = s.find('e');
  // Ensures a sign and at least one digit after the 'e', so the reads at e + 1 and e + 2 below
  // stay inside the text.
  if (e == std::string::npos || e + 2 >= s.size()) return false;
  if (s[i] < '1' || s[i] > '9') return false;
  // For "1.5e+21", i is 0 and e is 3: a point at 1, digits in [2, 3). With "1e+21" there is no
  // fraction to check.
  if (e > i + 1) {
    if (s[i + 1] != '.' || !AllDigits(s, i + 2, e) || s[e - 1] == '0') return false;
  }
  if (s[e + 1] != '+' && s[e + 1] != '-') return false;
  return AllDigits(s, e + 2, s.size()) && s[e + 2] != '0';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size != sizeof(uint64_t)) return 0;
  uint64_t bits;
  std::memcpy(&bits, data, sizeof bits);
  const double v = std::bit_cast<double>(bits);
  std::string text;
  const bool has_form = hostinfo::platform::AppendJsonNumber(&text, v);
  if (!std::isfinite(v)) {
    if (has_form || !text.empty()) Fail("non-finite with a form", v, text);
    return 0;
  }
  if (!has_form || text.empty()) Fail("finite without a form", v, text);
  const double a = std::fabs(v);
  // Zero is named separately because it lies below 1e-6 but is written positionally.
  const bool positional = a == 0 || (a >= 1e-6 && a < 1e21);
  if (positional ? !IsPositional(text) : !IsExponent(text)) Fail("wrong layout", v, text);
  const double back = std::strtod(text.c_str(), nullptr);
  // Compares bits, since == would accept "0" for -0.0.
  if (std::bit_cast<uint64_t>(back) != bits) Fail("does not read back", v, text);
  return 0;
}
