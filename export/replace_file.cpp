#include "export/replace_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "export/stop_signal.h"
#include "internal/common/write.h"
#include "platform/dir.h"

namespace hwtemp_export {
namespace {

// The named temporary file of the replacement in progress, for a signal
// handler: `dir_fd` is set last, and is -1 while there is none. The handler
// removes the name only while it is `fd`'s, so a name left to someone else
// is never touched.
struct Unfinished {
  std::atomic<int> dir_fd{-1};
  int fd = -1;
  char name[NAME_MAX + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);
Unfinished unfinished;

void Publish(int dir_fd, int fd, const std::string& name) {
  unfinished.fd = fd;
  std::memcpy(unfinished.name, name.c_str(), name.size() + 1);
  unfinished.dir_fd.store(dir_fd, std::memory_order_release);
}

void Withdraw() { unfinished.dir_fd.store(-1, std::memory_order_release); }

// Names are tried this often before a replacement gives up with EEXIST:
// only a clash with names planted at random could use them up.
constexpr int kTries = 100;

// Six random letters or digits, from getrandom(2); early in a boot, before
// it has entropy, from the clock and the process instead.
void AppendRandom(std::string* s) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6];
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    static uint64_t counter = 0;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // splitmix64's finaliser spreads the inputs over every byte.
    uint64_t x = (static_cast<uint64_t>(now.tv_sec) << 30) ^ static_cast<uint64_t>(now.tv_nsec) ^
                 (static_cast<uint64_t>(getpid()) << 42) ^ (++counter * 0x9e3779b97f4a7c15u);
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
    x ^= x >> 31;
    std::memcpy(bytes, &x, sizeof bytes);
  }
  for (const unsigned char b : bytes) s->push_back(kAlphabet[b % (sizeof kAlphabet - 1)]);
}

// ".NAME.XXXXXX": a dot file with no .prom ending, which the textfile
// collector passes over; NAME is cut so that the whole fits in NAME_MAX.
std::string TempName(std::string_view name) {
  std::string temp = ".";
  temp.append(name.substr(0, NAME_MAX - 8));
  temp.push_back('.');
  AppendRandom(&temp);
  return temp;
}

mode_t ModeFor(const struct stat* old) {
  mode_t mode = 0;
  if (old != nullptr) {
    mode = old->st_mode & 0777;
  } else {
    // What open(2) with 0666 would give.
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  return mode & ~static_cast<mode_t>(S_IWOTH);
}

void KeepOwner(int fd, const struct stat* old) {
  if (old == nullptr || fchown(fd, old->st_uid, old->st_gid) == 0) return;
  (void)fchown(fd, static_cast<uid_t>(-1), old->st_gid);
}

// Gives the new file its mode and owner, by its descriptor alone, then the
// text, and flushes it.
int Fill(int fd, const struct stat* old, const WriteText& write) {
  KeepOwner(fd, old);
  if (fchmod(fd, ModeFor(old)) != 0) return errno;
  if (const int errnum = write(fd); errnum != 0) return errnum;
  return fsync(fd) == 0 ? 0 : errno;
}

// Renames the published temporary name over `name`; rename(2) follows no
// link at either name. On failure the temporary name goes.
int RenameOver(int dir_fd, const std::string& temp, std::string_view name) {
  const int errnum =
      renameat(dir_fd, temp.c_str(), dir_fd, std::string(name).c_str()) == 0 ? 0 : errno;
  if (errnum != 0) RemoveUnfinishedReplacement();
  Withdraw();
  // The descriptor is closed after this: its data is on the disk already.
  return errnum;
}

// Links the unnamed file `fd` at `temp`; linkat(2) fails with EEXIST on
// anything there, a link included. AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH;
// without it, the file's /proc/self/fd link does the same, as open(2)
// describes.
int LinkUnnamed(int fd, int dir_fd, const std::string& temp) {
  if (linkat(fd, "", dir_fd, temp.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno != ENOENT && errno != EPERM) return errno;
  char proc[32];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, proc, dir_fd, temp.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// Says that the file system has no unnamed files: the replacement is then
// made through a named file.
constexpr int kNoUnnamedFile = -1;

int ReplaceThroughUnnamed(int dir_fd, std::string_view name, const struct stat* old,
                          const WriteText& write) {
  const hostinfo::platform::UniqueFd file(
      openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (file.get() < 0) return errno == EOPNOTSUPP || errno == EISDIR ? kNoUnnamedFile : errno;
  if (const int errnum = Fill(file.get(), old, write); errnum != 0) return errnum;
  for (int i = 0; i < kTries; ++i) {
    const std::string temp = TempName(name);
    Publish(dir_fd, file.get(), temp);
    const int errnum = LinkUnnamed(file.get(), dir_fd, temp);
    if (errnum == 0) return RenameOver(dir_fd, temp, name);
    Withdraw();
    if (errnum != EEXIST) return errnum;
  }
  return EEXIST;
}

int ReplaceThroughNamed(int dir_fd, std::string_view name, const struct stat* old,
                        const WriteText& write) {
  for (int i = 0; i < kTries; ++i) {
    const std::string temp = TempName(name);
    // SIGTERM or SIGINT between the file's creation and its publication
    // would leave it behind: held off until the handler can find it.
    const sigset_t stops = StopSignals();
    sigset_t was;
    pthread_sigmask(SIG_BLOCK, &stops, &was);
    const hostinfo::platform::UniqueFd file(
        openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    const int open_errno = errno;
    if (file.get() >= 0) Publish(dir_fd, file.get(), temp);
    pthread_sigmask(SIG_SETMASK, &was, nullptr);
    if (file.get() < 0) {
      if (open_errno == EEXIST) continue;
      return open_errno;
    }
    if (const int errnum = Fill(file.get(), old, write); errnum != 0) {
      RemoveUnfinishedReplacement();
      Withdraw();
      return errnum;
    }
    return RenameOver(dir_fd, temp, name);
  }
  return EEXIST;
}

}  // namespace

int ReplaceFile(int dir_fd, std::string_view name, const struct stat* old, const WriteText& write) {
  const int errnum = ReplaceThroughUnnamed(dir_fd, name, old, write);
  return errnum == kNoUnnamedFile ? ReplaceThroughNamed(dir_fd, name, old, write) : errnum;
}

int ReplaceFile(int dir_fd, std::string_view name, const struct stat* old, std::string_view text) {
  return ReplaceFile(dir_fd, name, old,
                     [text](int fd) { return hostinfo::common::WriteAll(fd, text); });
}

void RemoveUnfinishedReplacement() noexcept {
  const int saved = errno;
  const int dir_fd = unfinished.dir_fd.load(std::memory_order_acquire);
  struct stat named {
  }, ours{};
  if (dir_fd >= 0 && fstatat(dir_fd, unfinished.name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      fstat(unfinished.fd, &ours) == 0 && named.st_dev == ours.st_dev &&
      named.st_ino == ours.st_ino) {
    unlinkat(dir_fd, unfinished.name, 0);
  }
  errno = saved;
}

}  // namespace hwtemp_export
