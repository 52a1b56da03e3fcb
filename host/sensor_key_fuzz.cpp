// Fuzz target: AppendSensorKey agrees, byte for byte, with a plain composer
// that takes each step of the key's rules in turn, on any bytes; appending
// keeps what the buffer held, and the scratch text one key leaves behind
// changes no later key, whether its name and label files read as the last
// key's or not. The input: a flags byte (bit 0: a label file), the
// lengths of the name and the label, then the name, the label and the
// attribute.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "host/sensor_key.h"
#include "platform/text.h"

namespace {

using namespace hostinfo::platform;

// `s` with every byte outside printable ASCII as \xHH.
std::string Escaped(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    char hex[5];
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

[[noreturn]] void Fail(const char* what, const std::string& got, const std::string& want) {
  std::fprintf(stderr, "%s: got [%s] want [%s]\n", what, Escaped(got).c_str(),
               Escaped(want).c_str());
  std::abort();
}

// The key's rules, one step after another.
std::string Reference(std::string_view name, const std::string_view* label,
                      std::string_view attribute) {
  std::string key(TrimSpace(name));
  key += '_';
  std::string lower;
  if (label != nullptr) {
    AppendLower(&lower, *label);
    AppendRemoving(&key, TrimSpace(lower), ' ');
    key += '_';
  }
  std::string pieces;
  AppendRemoving(&pieces, attribute, '_');
  lower.clear();
  AppendLower(&lower, pieces);
  key += TrimSpace(lower);
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 3, size - 3);
  const bool labelled = (data[0] & 1) != 0;
  const std::string_view name = in.substr(0, data[1]);
  in.remove_prefix(name.size());
  const std::string_view label = in.substr(0, data[2]);
  in.remove_prefix(label.size());
  const std::string_view attribute = in;
  const std::string_view* label_file = labelled ? &label : nullptr;

  const std::string want = Reference(name, label_file, attribute);
  // Kept across inputs, as the scan keeps it across files.
  static hostinfo::host::SensorKeyScratch scratch;
  std::string got;
  hostinfo::host::AppendSensorKey(&got, name, label_file, attribute, &scratch);
  if (got != want) Fail("key", got, want);
  std::string appended = "kept";
  hostinfo::host::AppendSensorKey(&appended, name, label_file, attribute, &scratch);
  if (appended != "kept" + want) Fail("appended key", appended, "kept" + want);
  // The same files with the attribute's second half: the start the last key
  // left behind, taken as it is.
  const std::string_view half = attribute.substr(attribute.size() / 2);
  const std::string want_half = Reference(name, label_file, half);
  std::string got_half;
  hostinfo::host::AppendSensorKey(&got_half, name, label_file, half, &scratch);
  if (got_half != want_half) Fail("key after one alike", got_half, want_half);
  // The same name with another label (its first half), and with the label
  // file there or not the other way round: starts that must not be taken.
  const std::string_view other_label = label.substr(0, label.size() / 2);
  for (const std::string_view* other : {&other_label, labelled ? nullptr : &label}) {
    const std::string want_other = Reference(name, other, attribute);
    std::string got_other;
    hostinfo::host::AppendSensorKey(&got_other, name, other, attribute, &scratch);
    if (got_other != want_other) Fail("key after one unlike", got_other, want_other);
  }
  return 0;
}
