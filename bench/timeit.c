/* timeit RUNS CMD...: runs each command (a path and its arguments, as one
 * word split at each space; environment inherited, output to /dev/null) RUNS times, interleaved so
 * that the machine's changing load falls on all alike, and prints for each command, on a line of
 * its own, its median wall time and its median CPU time (user and system, every thread), in
 * microseconds. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static double now_us(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

static int cmp(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: timeit RUNS CMD...\n");
    return 2;
  }
  const int runs = atoi(argv[1]);
  const int ncmd = argc - 2;
  double* t = calloc((size_t)runs * ncmd, sizeof *t);
  double* cpu = calloc((size_t)runs * ncmd, sizeof *cpu);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  /* Each command's words, split once, before any run. */
  char*** words = calloc((size_t)ncmd, sizeof *words);
  for (int c = 0; c < ncmd; ++c) {
    words[c] = calloc(strlen(argv[2 + c]) / 2 + 2, sizeof **words);
    int n = 0;
    for (char* w = strtok(argv[2 + c], " "); w != NULL; w = strtok(NULL, " ")) words[c][n++] = w;
  }
  for (int r = 0; r < runs; ++r) {
    for (int k = 0; k < ncmd; ++k) {
      /* Alternate which command goes first, so neither always follows the other. */
      const int c = (r % 2 == 0) ? k : ncmd - 1 - k;
      pid_t pid;
      const double start = now_us();
      if (posix_spawn(&pid, words[c][0], &fa, NULL, words[c], environ) != 0) {
        perror(words[c][0]);
        return 1;
      }
      int status;
      struct rusage ru;
      wait4(pid, &status, 0, &ru);
      t[c * runs + r] = now_us() - start;
      cpu[c * runs + r] = ru.ru_utime.tv_sec * 1e6 + ru.ru_utime.tv_usec +
                          ru.ru_stime.tv_sec * 1e6 + ru.ru_stime.tv_usec;
    }
  }
  for (int c = 0; c < ncmd; ++c) {
    qsort(t + c * runs, runs, sizeof *t, cmp);
    qsort(cpu + c * runs, runs, sizeof *cpu, cmp);
    printf("%.1f %.1f\n", t[c * runs + runs / 2], cpu[c * runs + runs / 2]);
  }
  return 0;
}
