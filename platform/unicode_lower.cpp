/*
 * Maps a character to lower case by a binary search in a table whose entries stand for whole runs
 * of code points.
 */
#include "platform/unicode_lower.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace hostinfo::platform {
namespace {

// Code points lo..hi, every `stride`-th from lo, map to code point + delta.
struct LowerRun {
  uint32_t lo;
  uint32_t hi;
  uint32_t stride;
  int32_t delta;
};

// Runs must ascend by lo and not overlap, because the lookup examines a single run.
constexpr LowerRun kRuns[] = {
#include "platform/unicode_lower_data.inc"
};

}  // namespace

char32_t SimpleLower(char32_t r) {
  if (r < 0x80) return static_cast<unsigned char>(AsciiLower(static_cast<char>(r)));
  const auto* it =
      std::upper_bound(std::begin(kRuns), std::end(kRuns), static_cast<uint32_t>(r),
                       [](uint32_t code, const LowerRun& run) { return code < run.lo; });
  if (it == std::begin(kRuns)) return r;
  const LowerRun& run = *std::prev(it);
  // With lo 0x100 and stride 2, 0x102 is mapped but 0x101 is not, as 1 % 2 is not 0.
  if (r > run.hi || (r - run.lo) % run.stride != 0) return r;
  return static_cast<char32_t>(static_cast<int32_t>(r) + run.delta);
}

}  // namespace hostinfo::platform
