#include "platform/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/utf8.h"

namespace hostinfo::platform {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Whether the byte may be copied as it is: printable ASCII that needs no
// escape.
constexpr bool IsPlainAscii(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' &&
         c != '>' && c != '&';
}

}  // namespace

void AppendJsonString(std::string* out, std::string_view s) {
  out->push_back('"');
  size_t copied = 0;  // s[copied, i) is still to be copied unchanged
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (IsPlainAscii(c)) {
      ++i;
      continue;
    }
    if (c < 0x80) {
      out->append(s, copied, i - copied);
      out->push_back('\\');
      switch (c) {
        case '"':
        case '\\':
          out->push_back(static_cast<char>(c));
          break;
        case '\n':
          out->push_back('n');
          break;
        case '\r':
          out->push_back('r');
          break;
        case '\t':
          out->push_back('t');
          break;
        default:
          out->append("u00");
          out->push_back(kHex[c >> 4]);
          out->push_back(kHex[c & 0xF]);
      }
      copied = ++i;
      continue;
    }
    const DecodedRune d = DecodeRune(s.substr(i));
    if (d.size == 1) {
      out->append(s, copied, i - copied);
      out->append("\\ufffd");
      copied = ++i;
      continue;
    }
    if (d.rune == 0x2028 || d.rune == 0x2029) {
      out->append(s, copied, i - copied);
      out->append(d.rune == 0x2028 ? "\\u2028" : "\\u2029");
      i += d.size;
      copied = i;
      continue;
    }
    i += d.size;
  }
  out->append(s, copied, i - copied);
  out->push_back('"');
}

bool AppendJsonNumber(std::string* out, double v) {
  if (!std::isfinite(v)) return false;
  // Shortest round-trip digits in scientific layout: [-]d[.ddd]e(+|-)XX.
  char sci[32];
  const auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  const char* p = sci;
  if (*p == '-') {
    out->push_back('-');
    ++p;
  }
  char digits[20];
  int ndigits = 0;
  while (*p != 'e') {
    if (*p != '.') digits[ndigits++] = *p;
    ++p;
  }
  ++p;  // 'e'
  const bool exp_negative = *p == '-';
  int exp = 0;
  for (++p; p < res.ptr; ++p) exp = exp * 10 + (*p - '0');
  if (exp_negative) exp = -exp;

  const double a = std::fabs(v);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    out->push_back(digits[0]);
    if (ndigits > 1) {
      out->push_back('.');
      out->append(digits + 1, ndigits - 1);
    }
    out->push_back('e');
    out->push_back(exp_negative ? '-' : '+');
    char e[8];
    const auto er = std::to_chars(e, e + sizeof e, exp_negative ? -exp : exp);
    out->append(e, er.ptr);
    return true;
  }
  if (exp < 0) {
    out->append("0.");
    out->append(static_cast<size_t>(-exp - 1), '0');
    out->append(digits, ndigits);
  } else if (ndigits <= exp + 1) {
    out->append(digits, ndigits);
    out->append(static_cast<size_t>(exp + 1 - ndigits), '0');
  } else {
    out->append(digits, exp + 1);
    out->push_back('.');
    out->append(digits + exp + 1, ndigits - exp - 1);
  }
  return true;
}

}  // namespace hostinfo::platform
