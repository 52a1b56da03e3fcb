#include "export/heap.h"

#include <malloc.h>

#include <cstddef>

namespace hwtemp_export {

// What the top of the heap keeps between passes, and the least that a
// block the heap does not hold must be: zlib's state and a small tree's
// answers, so that a pass on a small tree asks the system for no memory,
// neither by growing the heap nor by a mapping of its own.
constexpr size_t kKeptTop = size_t{512} << 10;

void UseOneHeap() {
  (void)mallopt(M_ARENA_MAX, 1);
  (void)mallopt(M_MMAP_THRESHOLD, static_cast<int>(kKeptTop));
  (void)mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptTop));
}

void ReturnFreedMemory() {
  // Only a pass that left more free than that is worth the system's time:
  // a small tree's would give back pages that the next pass takes again.
  if (mallinfo2().fordblks > kKeptTop) (void)malloc_trim(kKeptTop);
}

}  // namespace hwtemp_export
