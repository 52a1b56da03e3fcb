// The long-running modes' use of the C library's heap.
#ifndef HWTEMP_EXPORT_HEAP_H_
#define HWTEMP_EXPORT_HEAP_H_

namespace hwtemp_export {

/// Makes the process allocate from one heap: the helper threads that read
/// slow chips would otherwise each get a heap (arena) of their own, which
/// holds what they freed for good. Its work is waiting on reads, not
/// allocating, so one heap costs it nothing measurable. Blocks of a small
/// pass's size come from that heap, not from mappings of their own, and
/// freeing them does not shrink it: `ReturnFreedMemory` does, once a pass.
void UseOneHeap();

/// Gives the memory freed by a pass back to the system, so that a process
/// that lives on holds what the next pass needs, not the peak of the last:
/// all but what a pass on a small tree takes, which the heap keeps so that
/// such a pass makes no system call for its memory.
void ReturnFreedMemory();

}  // namespace hwtemp_export

#endif  // HWTEMP_EXPORT_HEAP_H_
