/*
 * Drives WriteAll through a slowly drained pipe under a 1 ms timer, then against descriptors that
 * refuse the write.
 */
#include "internal/common/write.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace hostinfo::common {
namespace {

void OnAlarm(int) {}

// A slow reader and a timer's signals, caught without SA_RESTART, cut the
// writes short (partial counts) or off (EINTR) again and again.
TEST(WriteAllTest, HandsOverEveryBytePastPartialAndInterruptedWrites) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  std::string data(1 << 18, '\0');
  // The pattern repeats every 251 bytes, out of step with the 4096-byte reads, so a lost or
  // repeated block shows.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 251);

  sigset_t alarm_only, old_mask;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  // Blocked before the thread starts, so that SIGALRM goes to the writing thread and not to the
  // reader.
  pthread_sigmask(SIG_BLOCK, &alarm_only, &old_mask);  // the reader inherits it
  std::string got;
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) {
      got.append(buf, static_cast<size_t>(n));
      usleep(2000);
    }
  });
  struct sigaction action {
  }, old_action{};
  action.sa_handler = OnAlarm;
  sigaction(SIGALRM, &action, &old_action);
  const itimerval every_ms{{0, 1000}, {0, 1000}}, off{};
  setitimer(ITIMER_REAL, &every_ms, nullptr);
  // Unblocked after the handler is in place, as SIGALRM's default action would end the process.
  pthread_sigmask(SIG_UNBLOCK, &alarm_only, nullptr);

  EXPECT_EQ(WriteAll(fds[1], data), 0);

  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old_action, nullptr);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  // Closing the write end gives the reader its end of file; without it, join would wait forever.
  close(fds[1]);
  reader.join();
  close(fds[0]);
  // Compared as a bool, so a mismatch prints the size and not 256 KiB of data.
  EXPECT_TRUE(got == data) << got.size();
}

TEST(WriteAllTest, GivesTheErrorNumberOfTheFailedWrite) {
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  EXPECT_EQ(WriteAll(full, "x"), ENOSPC);
  close(full);
  EXPECT_EQ(WriteAll(-1, "x"), EBADF);
  EXPECT_EQ(WriteAll(-1, ""), 0);  // nothing to write: no call
}

}  // namespace
}  // namespace hostinfo::common
