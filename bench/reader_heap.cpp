// reader_heap ROOT CALLS [DEADLINE_MS]: reads the sysfs root ROOT with one
// SensorReader and counts its heap through operator new: the bytes it holds
// between calls (the plan, with its descriptors' records and buffers) per
// file planned, and the allocations and bytes asked for by each of CALLS
// steady calls, through `Read` and through `ReadSnapshot`, each with a
// deadline DEADLINE_MS ahead when given, as the endpoint reads. Bytes held
// are as malloc_usable_size(3) counts them; bytes asked for, as asked.
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>

#include "host/sensor_reader.h"

namespace {

std::atomic<long> allocated{0}, asked_for{0}, in_use{0};

void* Allocate(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  allocated.fetch_add(1, std::memory_order_relaxed);
  asked_for.fetch_add(static_cast<long>(n), std::memory_order_relaxed);
  in_use.fetch_add(static_cast<long>(malloc_usable_size(p)), std::memory_order_relaxed);
  return p;
}

void Free(void* p) {
  if (p == nullptr) return;
  in_use.fetch_sub(static_cast<long>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}

struct Count {
  long allocations, asked, held;
  static Count Now() { return {allocated.load(), asked_for.load(), in_use.load()}; }
};

}  // namespace

void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, size_t) noexcept { Free(p); }
void operator delete[](void* p, size_t) noexcept { Free(p); }

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: reader_heap ROOT CALLS [DEADLINE_MS]\n");
    return 2;
  }
  hostinfo::host::SensorOptions options;
  options.Root = argv[1];
  const long calls = std::atol(argv[2]);
  const long deadline_ms = argc == 4 ? std::atol(argv[3]) : -1;  // -1: none
  const auto deadline = [&]() -> std::optional<std::chrono::steady_clock::time_point> {
    if (deadline_ms < 0) return std::nullopt;
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
  };
  if (calls <= 0) return 2;

  const Count empty = Count::Now();
  hostinfo::host::SensorReader reader(options);
  size_t files = 0;
  {
    files = reader.Read(deadline()).Readings.size();  // makes the plan
    (void)reader.Read(deadline());                    // opens the descriptors it keeps
  }
  if (files == 0) return 1;
  const Count planned = Count::Now();
  std::printf("files planned: %zu\n", files);
  std::printf("held between calls: %ld bytes, %.1f per file\n", planned.held - empty.held,
              static_cast<double>(planned.held - empty.held) / static_cast<double>(files));

  const auto per_call = [&](const char* what, auto call) {
    const Count before = Count::Now();
    for (long i = 0; i < calls; ++i) call();
    const Count after = Count::Now();
    std::printf(
        "%s: %.1f allocations and %.0f bytes per call; held after: %ld bytes\n", what,
        static_cast<double>(after.allocations - before.allocations) / static_cast<double>(calls),
        static_cast<double>(after.asked - before.asked) / static_cast<double>(calls),
        after.held - empty.held);
  };
  per_call("Read", [&] { (void)reader.Read(deadline()); });
  per_call("ReadSnapshot", [&] { (void)reader.ReadSnapshot(deadline()); });
  return 0;
}
