// Fuzz target: the JSON string form of any bytes is a valid JSON string in
// the escaped style, and a strict decoder gives back the input with each
// invalid UTF-8 unit replaced by U+FFFD.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/json.h"
#include "platform/utf8.h"

namespace {

using hostinfo::platform::AppendRune;
using hostinfo::platform::DecodeRune;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case is not what the form writes
}

// Decodes a JSON string in the form's style; fails on anything else.
std::string Decode(const std::string& json) {
  if (json.size() < 2 || json.front() != '"' || json.back() != '"') Fail("not quoted");
  std::string out;
  std::string_view s(json);
  s = s.substr(1, s.size() - 2);
  while (!s.empty()) {
    const auto c = static_cast<unsigned char>(s[0]);
    if (c == '"' || c < 0x20 || c == '<' || c == '>' || c == '&')
      Fail("raw byte that needs an escape");
    if (c != '\\') {
      const auto d = DecodeRune(s);
      if (d.rune == hostinfo::platform::kRuneError && d.size == 1)
        Fail("invalid UTF-8 in the output");
      if (d.rune == 0x2028 || d.rune == 0x2029) Fail("raw line or paragraph separator");
      out.append(s.substr(0, d.size));
      s.remove_prefix(d.size);
      continue;
    }
    if (s.size() < 2) Fail("lone backslash");
    const char e = s[1];
    s.remove_prefix(2);
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        if (s.size() < 4) Fail("short \\u escape");
        char32_t r = 0;
        for (int i = 0; i < 4; ++i) {
          const int h = Hex(s[i]);
          if (h < 0) Fail("bad hex digit");
          r = r * 16 + static_cast<char32_t>(h);
        }
        s.remove_prefix(4);
        const bool allowed = (r < 0x20 && r != '\n' && r != '\r' && r != '\t') || r == '<' ||
                             r == '>' || r == '&' || r == 0xFFFD || r == 0x2028 || r == 0x2029;
        if (!allowed) Fail("escape the form does not write");
        AppendRune(&out, r);
        break;
      }
      default:
        Fail("unknown escape");
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string json;
  hostinfo::platform::AppendJsonString(&json, in);
  std::string want;
  while (!in.empty()) {
    const auto d = DecodeRune(in);
    AppendRune(&want, d.rune);  // an invalid unit decodes as U+FFFD
    in.remove_prefix(d.size);
  }
  if (Decode(json) != want) Fail("decodes to something else");
  return 0;
}
