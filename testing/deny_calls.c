// without_tmpfile: runs a program as on a file system that has no unnamed
// files: open(2) and openat(2) with O_TMPFILE fail with EOPNOTSUPP, through
// a seccomp filter that the program inherits. Everything else is allowed.
//
// Usage: without_tmpfile PROGRAM [ARG]...
// Exits 3, saying why, where it has no filter for the machine.
#define _GNU_SOURCE

#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__)
#define ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define ARCH AUDIT_ARCH_AARCH64
#endif

#ifdef __NR_open
#define NR_OPEN __NR_open
#else
#define NR_OPEN 0xffffffffu  // no such call: never matches
#endif

// The low half of argument `i`, on a little-endian machine.
#define ARG(i) (offsetof(struct seccomp_data, args) + 8 * (i))

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: without_tmpfile PROGRAM [ARG]...\n");
    return 2;
  }
#if !defined(ARCH) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
  fprintf(stderr, "without_tmpfile: no filter for this machine\n");
  return 3;
#else
  // The bit of O_TMPFILE that O_DIRECTORY does not set.
  const unsigned tmpfile_bit = O_TMPFILE & ~O_DIRECTORY;
  struct sock_filter code[] = {
      /* 0 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      /* 1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ARCH, 1, 0),
      /* 2 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      /* 3 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      /* 4 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 2, 0),  // to 7
      /* 5 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NR_OPEN, 3, 0),      // to 9
      /* 6 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      /* 7 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ARG(2)),
      /* 8 */ BPF_JUMP(BPF_JMP | BPF_JA, 1, 0, 0),  // to 10
      /* 9 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ARG(1)),
      /* 10 */ BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, tmpfile_bit, 0, 1),
      /* 11 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
      /* 12 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const struct sock_fprog program = {sizeof code / sizeof code[0], code};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    perror("without_tmpfile: seccomp");
    return 3;
  }
  execvp(argv[1], argv + 1);
  perror("without_tmpfile: exec");
  return 127;
#endif
}
