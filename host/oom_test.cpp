// Out of memory at every point of a whole scan: the descriptors the scan
// opened are closed again, and either the result is the one a scan with
// memory to spare gives, or std::bad_alloc reaches the caller. A test
// program of its own, since it replaces the global operator new.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/host_linux.h"
#include "host/scan.h"
#include "host/sensor_reader.h"
#include "host/sensors.h"
#include "platform/watchdog.h"
#include "testing/fake_task_io.h"
#include "testing/temp_tree.h"

namespace {

// While armed, the allocation that brings the countdown to zero fails; the
// allocations of every thread count.
std::atomic<bool> armed{false};
std::atomic<long> countdown{0};

bool FailThisOne() {
  return armed.load(std::memory_order_relaxed) &&
         countdown.fetch_sub(1, std::memory_order_relaxed) == 1;
}

void* Allocate(std::size_t size, std::size_t align) {
  if (FailThisOne()) return nullptr;
  if (size == 0) size = 1;
  if (align <= alignof(std::max_align_t)) return std::malloc(size);
  void* p = nullptr;
  return posix_memalign(&p, align, size) == 0 ? p : nullptr;
}

void* AllocateOrThrow(std::size_t size, std::size_t align) {
  void* p = Allocate(size, align);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

constexpr std::size_t kPlain = alignof(std::max_align_t);

}  // namespace

void* operator new(std::size_t n) { return AllocateOrThrow(n, kPlain); }
void* operator new[](std::size_t n) { return AllocateOrThrow(n, kPlain); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n, kPlain); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n, kPlain); }
void* operator new(std::size_t n, std::align_val_t a) {
  return AllocateOrThrow(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return AllocateOrThrow(n, static_cast<std::size_t>(a));
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace hostinfo::host {
namespace {

using hostinfo::testing::TempTree;

// What a call gave, in a form two calls can be compared by.
struct Outcome {
  std::vector<TemperatureStat> readings;
  std::vector<common::Error> errors;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

size_t OpenDescriptors() {
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return 0;
  size_t n = 0;
  while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

Outcome Of(SensorReport&& report) {
  Outcome out;
  for (SensorReading& r : report.Readings) out.readings.push_back({r.Key, r.Value});
  out.errors = std::move(report.Errors);
  return out;
}

// Three calls of one reader, each within `deadline` when given.
Outcome ReadThrice(const std::string& root,
                   std::optional<std::chrono::steady_clock::time_point> deadline) {
  SensorOptions options;
  options.Root = root;
  SensorReader reader(options, std::chrono::steady_clock::duration::zero());
  (void)reader.Read(deadline);
  (void)reader.Read(deadline);
  return Of(reader.Read(deadline));
}

TEST(OutOfMemoryTest, EveryFailurePointClosesWhatItOpened) {
  // Three chips: labels, one through a link, a link as a value file, and a
  // value that cannot be read (a directory), which ends the stopping scan
  // in the second chip.
  TempTree t;
  t.File("class/hwmon/hwmon0/name", "coretemp\n");
  t.File("class/hwmon/hwmon0/temp1_label", "Package id 0\n");
  t.File("class/hwmon/hwmon0/temp1_input", "45000\n");
  t.File("class/hwmon/hwmon0/temp2_label", "Core 0\n");
  t.File("class/hwmon/hwmon0/temp2_crit", "100000\n");
  t.File("label-elsewhere", "\xc3\x89t\xc3\xa9 1\n");
  t.File("class/hwmon/hwmon1/name", "nvme\n");
  t.Link("class/hwmon/hwmon1/temp1_label", "../../../label-elsewhere");
  t.File("class/hwmon/hwmon1/temp1_input", "38000\n");
  t.Dir("class/hwmon/hwmon1/temp2_input");
  t.Link("class/hwmon/hwmon1/temp3_input", "temp1_input");
  t.File("class/hwmon/hwmon2/name", "acpitz\n");
  t.File("class/hwmon/hwmon2/temp1_input", "27800\n");
  const std::string root = t.root();
  // For a reader, a tree its plan holds whole: one chip fails only for its
  // missing `name`, so that its later calls read through kept descriptors.
  TempTree kept;
  kept.File("class/hwmon/hwmon0/name", "coretemp\n");
  kept.File("class/hwmon/hwmon0/temp1_label", "Package id 0\n");
  kept.File("class/hwmon/hwmon0/temp1_input", "45000\n");
  kept.File("class/hwmon/hwmon0/temp1_crit", "100000\n");
  kept.File("class/hwmon/hwmon0/temp1_crit_alarm", "0\n");
  kept.File("class/hwmon/hwmon1/temp1_input", "38000\n");
  const std::string kept_root = kept.root();

  const struct {
    const char* call;
    std::function<Outcome()> run;
  } calls[] = {
      {"SensorsTemperaturesAt",
       [&root] {
         auto [readings, err] = SensorsTemperaturesAt(root);
         Outcome out{std::move(readings), {}};
         if (err) out.errors.push_back(std::move(*err));
         return out;
       }},
      {"ScanTemperatures",
       [&root] {
         TemperatureScan scan = ScanTemperatures(root);
         return Outcome{std::move(scan.Temperatures), std::move(scan.Errors)};
       }},
      // With a deadline the chips are read on helper threads, whose
      // failures must reach the caller too.
      {"ReadSensors with a deadline",
       [&root] {
         SensorOptions options;
         options.Root = root;
         options.Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         return Of(ReadSensors(options));
       }},
      // A reader's plan, its kept descriptors opened, and a call that
      // reads through them: every descriptor is the reader's, closed with it.
      {"SensorReader", [&kept_root] { return ReadThrice(kept_root, std::nullopt); }},
      {"SensorReader with a deadline",
       [&kept_root] {
         return ReadThrice(kept_root, std::chrono::steady_clock::now() + std::chrono::seconds(60));
       }},
  };
  for (const auto& c : calls) {
    const Outcome want = c.run();
    ASSERT_FALSE(want.readings.empty()) << c.call;
    ASSERT_FALSE(want.errors.empty()) << c.call;
    bool reached = true;
    long n = 1;
    for (; reached && n < 100000; ++n) {
      const size_t fds = OpenDescriptors();
      std::optional<Outcome> got;
      countdown.store(n);
      armed.store(true);
      try {
        got = c.run();
      } catch (const std::bad_alloc&) {
      }
      armed.store(false);
      reached = countdown.load() <= 0;
      EXPECT_EQ(OpenDescriptors(), fds) << c.call << ", allocation " << n << " failed";
      if (got) {
        EXPECT_TRUE(*got == want) << c.call << ", allocation " << n << " failed";
      }
    }
    // The scan allocates, and each of its allocations failed once.
    EXPECT_GT(n, 10) << c.call;
  }
}

// With a deadline and a read that hangs, no failure point makes the call
// wait on that read: it returns by the deadline or throws as soon.
TEST(OutOfMemoryTest, NoFailurePointWaitsOnAHungRead) {
  using std::chrono::milliseconds;
  using Clock = std::chrono::steady_clock;
  TempTree t;
  for (int i = 0; i < 3; ++i) {
    const std::string chip = "class/hwmon/hwmon" + std::to_string(i);
    t.File(chip + "/name", "c" + std::to_string(i));
    t.File(chip + "/temp1_input", "1000");
  }
  const std::string hung = t.Path("class/hwmon/hwmon1/temp1_input");
  constexpr milliseconds kLimit(50);
  Clock::duration worst{};
  bool reached = true;
  long n = 1;
  for (; reached && n < 100000; ++n) {
    auto io = std::make_shared<hostinfo::testing::FakeTaskIo>();
    io->Hang(hung);
    SensorOptions options;
    options.Root = t.root();
    options.Deadline = Clock::now() + kLimit;
    countdown.store(n);
    armed.store(true);
    try {
      (void)ReadSensorsThrough(options, io);
    } catch (const std::bad_alloc&) {
    }
    armed.store(false);
    worst = std::max(worst, Clock::now() - *options.Deadline);
    reached = countdown.load() <= 0;
    // The hung read ends, so that the next call reads that chip afresh.
    io->Release();
    for (int k = 0; k < 1000 && (io->Hung() > 0 || platform::HelperCountsNow().abandoned > 0);
         ++k) {
      std::this_thread::sleep_for(milliseconds(1));
    }
  }
  EXPECT_GT(n, 10);
  // A generous bound for a loaded machine; the figure is what is reported.
  EXPECT_LT(worst, milliseconds(200)) << "after " << n << " failure points";
  std::printf("worst overshoot over %ld failure points: %.1f ms\n", n - 1,
              std::chrono::duration<double, std::milli>(worst).count());
}

}  // namespace
}  // namespace hostinfo::host
