#include "testing/slow_mount.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_tree.h"

namespace hostinfo::testing {
namespace {

// Reads the file `path` to its end.
void ReadAll(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  char buf[64];
  while (read(fd, buf, sizeof buf) > 0) {
  }
  close(fd);
}

void SleepMs(long ms) {
  const timespec t{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, nullptr);
}

// A child process that reads one byte of a file and exits with 0 when it
// got the byte, with the read's errno when the read failed, or with 255. It
// is killed and reaped when destroyed, if it has not been reaped before.
class Reader {
 public:
  explicit Reader(const std::string& path) {
    const char* p = path.c_str();
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(p, O_RDONLY | O_CLOEXEC);
      char c;
      const ssize_t n = fd < 0 ? -1 : read(fd, &c, 1);
      _exit(n == 1 ? 0 : (n < 0 && fd >= 0) ? errno : 255);
    }
    EXPECT_GT(pid_, 0) << "fork";
  }
  ~Reader() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  void Kill() const {
    if (pid_ > 0 && !reaped_) kill(pid_, SIGKILL);
  }

  /// Returns whether the child has been reaped, waiting up to `ms` for it
  /// (its wait status in `*status`, when reaped now), polling every 10 ms.
  bool ReapedWithin(long ms, int* status) {
    if (pid_ <= 0 || reaped_) return reaped_;
    for (long waited = 0;; waited += 10) {
      if (waitpid(pid_, status, WNOHANG) == pid_) {
        reaped_ = true;
        return true;
      }
      if (waited >= ms) return false;
      SleepMs(10);
    }
  }

  /// Returns the child's state as /proc/PID/stat gives it ('D' for an
  /// uninterruptible sleep), or '?'.
  char State() const {
    if (pid_ <= 0 || reaped_) return '?';
    const std::string stat = ReadText("/proc/" + std::to_string(pid_) + "/stat");
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '?';
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// Waits (up to 5 s) until the mount has had `n` reads of `file`.
void AwaitReads(const SlowMount& mount, const std::string& file, long n = 1) {
  for (int i = 0; i < 500 && mount.ReadCounts()[file] < n; ++i) SleepMs(10);
  ASSERT_EQ(mount.ReadCounts()[file], n) << file;
}

TEST(SlowMountTest, CountsTheReadsItServesAtOnce) {
  const std::string why = SlowMount::Unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  TempTree t;
  t.File("src/a/f", "1");
  t.File("src/a/g", "2");
  t.File("src/b/f", "3");
  const SlowMount mount(t.Path("src"), t.Path("mnt"), "200 a/f\n200 a/g\n200 b/f\n");
  ASSERT_TRUE(mount.ok());
  EXPECT_EQ(mount.MostReadsAtOnce(), 0);
  const struct {
    const char* what;
    std::vector<std::string> files;
    bool together;
    int want;
  } cases[] = {
      {"two directories at once", {"a/f", "b/f"}, true, 2},
      {"one directory at once: its reads wait their turn", {"a/f", "a/g"}, true, 1},
      {"one at a time", {"a/f", "b/f"}, false, 1},
  };
  for (const auto& c : cases) {
    mount.ResetMostReadsAtOnce();
    std::vector<std::thread> readers;
    for (const std::string& f : c.files) {
      const std::string path = t.Path("mnt/" + f);
      if (c.together) {
        readers.emplace_back([path] { ReadAll(path); });
      } else {
        ReadAll(path);
      }
    }
    for (std::thread& r : readers) r.join();
    EXPECT_EQ(mount.MostReadsAtOnce(), c.want) << c.what;
  }
  // The count's file is never listed, so scans do not meet it.
  std::set<std::string> listed;
  for (const auto& e : std::filesystem::directory_iterator(t.Path("mnt"))) {
    listed.insert(e.path().filename().string());
  }
  EXPECT_EQ(listed, (std::set<std::string>{"a", "b"}));
}

TEST(SlowMountTest, CountsTheReadsOfEachFile) {
  const std::string why = SlowMount::Unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  TempTree t;
  t.File("src/a/f", "1");
  t.File("src/a/long", std::string(1000, 'x'));  // many reads make one pass
  t.File("src/b/f", "3");
  const SlowMount mount(t.Path("src"), t.Path("mnt"), "10 a/f\n");
  ASSERT_TRUE(mount.ok());
  using Counts = std::map<std::string, long>;
  EXPECT_EQ(mount.ReadCounts(), Counts{});
  ReadAll(t.Path("mnt/a/f"));
  ReadAll(t.Path("mnt/a/long"));
  ReadAll(t.Path("mnt/a/f"));
  (void)mount.MostReadsAtOnce();  // the counts' own files are not counted
  EXPECT_EQ(mount.ReadCounts(), (Counts{{"a/f", 2}, {"a/long", 1}}));
  EXPECT_EQ(mount.TotalReads(), 3);
  mount.ResetReads();
  EXPECT_EQ(mount.ReadCounts(), Counts{});
  ReadAll(t.Path("mnt/b/f"));
  EXPECT_EQ(mount.ReadCounts(), (Counts{{"b/f", 1}}));
  EXPECT_EQ(mount.TotalReads(), 1);
}

// A killed reader of an uninterruptible file stays in its read, unreaped,
// until the hang ends; an interruptible delay lets it go at once. The 60 s
// delays are never waited out: the bounds of 5 s are for safety only.
TEST(SlowMountTest, AKilledReaderOfAnUninterruptibleFileStaysUntilTheHangEnds) {
  const std::string why = SlowMount::Unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  enum class End { kNone, kRelease, kUnmount };
  const struct {
    const char* what;
    const char* delays;
    bool held;  // by the kill alone
    End end;
  } cases[] = {
      {"an interruptible delay", "60000 a/f\n", false, End::kNone},
      {"an uninterruptible hang, released", "60000 a/f uninterruptible\n", true, End::kRelease},
      {"an uninterruptible failing hang, unmounted", "60000 a/f 5 uninterruptible\n", true,
       End::kUnmount},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree t;
    t.File("src/a/f", "1");
    std::optional<Reader> reader;  // outlives the mount, whose end frees it
    std::optional<SlowMount> mount(std::in_place, t.Path("src"), t.Path("mnt"), c.delays);
    ASSERT_TRUE(mount->ok());
    reader.emplace(t.Path("mnt/a/f"));
    AwaitReads(*mount, "a/f");
    reader->Kill();
    int status = 0;
    if (!c.held) {
      EXPECT_TRUE(reader->ReapedWithin(5000, &status)) << "not reaped after the kill";
      continue;
    }
    EXPECT_FALSE(reader->ReapedWithin(200, &status)) << "reaped while the hang lasts";
    EXPECT_EQ(reader->State(), 'D');
    if (c.end == End::kRelease) mount->ReleaseHangs();
    if (c.end == End::kUnmount) mount.reset();
    EXPECT_TRUE(reader->ReapedWithin(5000, &status)) << "not reaped after the hang's end";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  }
}

// An uninterruptible read left alone answers as a delayed read does: when
// its delay ends, or at once when released, as does one that waits its turn
// for the directory then. A recovery answers them at once too, and without
// the failure, and every read after it: long before the 60 s delays (the
// bounds of 5 s are for safety only).
TEST(SlowMountTest, AnUninterruptibleReadAnswersAtItsDelaysEndOrWhenReleasedOrRecovered) {
  const std::string why = SlowMount::Unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  enum class End { kDelay, kRelease, kRecover };
  const struct {
    const char* what;
    const char* delays;
    End end;
    int readers;
    int exit_code;  // every Reader's
  } cases[] = {
      {"its delay ends", "300 a/f uninterruptible\n", End::kDelay, 1, 0},
      {"released", "60000 a/f uninterruptible\n", End::kRelease, 1, 0},
      {"released, failing", "60000 a/f 5 uninterruptible\n", End::kRelease, 1, 5},
      {"released, a second read waiting", "60000 a/f uninterruptible\n", End::kRelease, 2, 0},
      {"recovered", "60000 a/f uninterruptible\n", End::kRecover, 1, 0},
      {"recovered, failing", "60000 a/f 5 uninterruptible\n", End::kRecover, 1, 0},
      {"recovered, a second read waiting", "60000 a/f uninterruptible\n", End::kRecover, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree t;
    t.File("src/a/f", "1");
    std::vector<std::unique_ptr<Reader>> readers;  // outlive the mount
    const SlowMount mount(t.Path("src"), t.Path("mnt"), c.delays);
    ASSERT_TRUE(mount.ok());
    for (int i = 0; i < c.readers; ++i)
      readers.push_back(std::make_unique<Reader>(t.Path("mnt/a/f")));
    AwaitReads(mount, "a/f", c.readers);
    int status = 0;
    EXPECT_FALSE(readers[0]->ReapedWithin(100, &status)) << "answered before its delay's end";
    if (c.end == End::kRelease) mount.ReleaseHangs();
    if (c.end == End::kRecover) {
      mount.Recover();
      // Reads after a recovery never wait.
      for (int i = 0; i < 2; ++i) readers.push_back(std::make_unique<Reader>(t.Path("mnt/a/f")));
    }
    for (const auto& reader : readers) {
      ASSERT_TRUE(reader->ReapedWithin(5000, &status)) << "never answered";
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exit_code) << status;
    }
  }
}

}  // namespace
}  // namespace hostinfo::testing
