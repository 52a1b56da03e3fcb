#include "host/sensor_key.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/text.h"
#include "platform/unicode_lower.h"

namespace hostinfo::host {
namespace {

// When a part's separators are removed: before it is lower-cased (the
// attribute's '_') or after it is lower-cased and trimmed (the label's
// blanks).
enum class Remove { kFirst, kLast };

// AsciiLower as a table: one load a byte where the scan spends most.
constexpr auto kLower = [] {
  std::array<char, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = platform::AsciiLower(static_cast<char>(i));
  return t;
}();

// `PutPart` for a part that is not all ASCII, step by step: lower-case,
// trim, remove, as the label takes them, with the attribute's separators
// removed first. Lower-casing makes no '_' of anything else, so the second
// removal finds none there.
size_t PutPartSlowly(std::string* key, size_t at, std::string_view s, char sep, Remove when,
                     SensorKeyScratch* scratch) {
  std::string_view text = s;
  if (when == Remove::kFirst) {
    scratch->pieces.clear();
    platform::AppendRemoving(&scratch->pieces, s, sep);
    text = scratch->pieces;
  }
  scratch->lower.clear();
  platform::AppendLower(&scratch->lower, text);
  scratch->pieces.clear();
  platform::AppendRemoving(&scratch->pieces, platform::TrimSpace(scratch->lower), sep);
  const std::string& part = scratch->pieces;
  // The room kept for what follows moves along.
  const size_t need = key->size() - s.size() + part.size();
  if (need > key->size()) key->resize(need);
  std::copy(part.begin(), part.end(), key->data() + at);
  return at + part.size();
}

// Writes the part made of `s` at (*key)[at], where the caller has made room
// for `s.size()` bytes and for what follows them, and returns where the
// part ends; the room for what follows is kept.
inline size_t PutPart(std::string* key, size_t at, std::string_view s, char sep, Remove when,
                      SensorKeyScratch* scratch) {
  // ASCII: lower-casing is bytewise and leaves white space and separators
  // alone, and removing blanks from a trimmed text leaves it trimmed, so the
  // label may be trimmed first (which spares the loop its newline); removing
  // '_' can bare white space at an end, so the attribute is trimmed after.
  // One pass removes and lower-cases.
  const std::string_view t = when == Remove::kLast ? platform::TrimSpace(s) : s;
  char* const begin = key->data() + at;
  char* p = begin;
  unsigned char any = 0;
  for (char c : t) {
    any |= static_cast<unsigned char>(c);
    if (c != sep) *p++ = kLower[static_cast<unsigned char>(c)];
  }
  if (any >= 0x80) return PutPartSlowly(key, at, s, sep, when, scratch);
  if (when == Remove::kLast) return static_cast<size_t>(p - key->data());
  const std::string_view part =
      platform::TrimSpace(std::string_view(begin, static_cast<size_t>(p - begin)));
  if (part.data() != begin) std::memmove(begin, part.data(), part.size());
  return at + part.size();
}

}  // namespace

void AppendSensorKey(std::string* out, std::string_view name_file,
                     const std::string_view* label_file, std::string_view attribute,
                     SensorKeyScratch* scratch) {
  // Put together in the scratch key, which only ever grows, then copied
  // once, at its length.
  std::string& key = scratch->key;
  size_t at;
  const bool labelled = label_file != nullptr;
  // The files of one sensor's attributes read the same, and make the same
  // start: the last key's, still at the front of the scratch key.
  if (scratch->start_size > 0 && labelled == scratch->start_labelled &&
      name_file == scratch->start_name && (!labelled || *label_file == scratch->start_label)) {
    at = scratch->start_size;
    if (key.size() < at + attribute.size()) key.resize(at + attribute.size());
  } else {
    const std::string_view name = platform::TrimSpace(name_file);
    // Room for the key as its parts come, which ASCII parts never outgrow.
    const size_t room =
        name.size() + 1 + (labelled ? label_file->size() + 1 : 0) + attribute.size();
    if (key.size() < room) key.resize(room);
    std::copy(name.begin(), name.end(), key.data());
    at = name.size();
    key[at++] = '_';
    if (labelled) {
      at = PutPart(&key, at, *label_file, ' ', Remove::kLast, scratch);
      key[at++] = '_';
      scratch->start_label.assign(*label_file);
    }
    scratch->start_name.assign(name_file);
    scratch->start_labelled = labelled;
    scratch->start_size = at;
  }
  at = PutPart(&key, at, attribute, '_', Remove::kFirst, scratch);
  if (out->empty()) {
    out->assign(key.data(), at);  // as the scan calls it: fewer steps than append
  } else {
    out->append(key.data(), at);
  }
}

}  // namespace hostinfo::host
