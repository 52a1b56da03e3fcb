// peak_rss: runs a command and reports its peak resident size, so that a
// test measures the command alone. The kernel carries the peak of the
// address space a process had before exec over into the new program's
// figure, so a command started straight from a large test runner counts
// the runner's resident size too; started from this small program, it
// counts only this program's few pages.
//
// Usage: peak_rss COMMAND [ARG...]
// COMMAND gets the environment and every descriptor but 3. When it has
// ended, "STATUS KIB\n" (its wait status and peak resident size in KiB) is
// written to descriptor 3 and peak_rss exits 0; it exits 127 when the
// command cannot be started or waited for.
#define _GNU_SOURCE

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 2 || fcntl(3, F_SETFD, FD_CLOEXEC) != 0) return 127;
  pid_t pid;
  if (posix_spawn(&pid, argv[1], NULL, NULL, argv + 1, environ) != 0) return 127;
  int status;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) return 127;
  dprintf(3, "%d %ld\n", status, usage.ru_maxrss);
  return 0;
}
