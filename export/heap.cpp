/*
 * Adjusts glibc's allocator for the whole process, ignoring whether either call succeeded.
 */
#include "export/heap.h"

#include <malloc.h>

namespace hwtemp_export {

void UseOneHeap() { (void)mallopt(M_ARENA_MAX, 1); }

void ReturnFreedMemory() { (void)malloc_trim(0); }

}  // namespace hwtemp_export
