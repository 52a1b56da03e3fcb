// The long-running modes' use of the C library's heap.
#ifndef HWTEMP_EXPORT_HEAP_H_
#define HWTEMP_EXPORT_HEAP_H_

namespace hwtemp_export {

/// Makes the process allocate from one heap: the helper threads that read
/// slow chips would otherwise each get a heap (arena) of their own, which
/// holds what they freed for good. Its work is waiting on reads, not
/// allocating, so one heap costs it nothing measurable.
void UseOneHeap();

/// Gives the memory freed by a pass back to the system, so that a process
/// that lives on holds what the next pass needs, not the peak of the last.
void ReturnFreedMemory();

}  // namespace hwtemp_export

#endif  // HWTEMP_EXPORT_HEAP_H_
