// deny_calls: runs a program with some system calls failing as on another
// machine, through a seccomp filter that the program inherits:
// - tmpfile: open(2) and openat(2) with O_TMPFILE fail with EOPNOTSUPP, as
//   on a file system without unnamed files;
// - empty-path-link: linkat(2) with AT_EMPTY_PATH fails with ENOENT, as
//   without CAP_DAC_READ_SEARCH before Linux 6.10.
// Everything else is allowed.
//
// Usage: deny_calls tmpfile|empty-path-link PROGRAM [ARG]...
// Exits 3, saying why, where it has no filter for the machine.
#define _GNU_SOURCE

#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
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

// A call that fails with `errnum` when argument `arg` has any of `bits`.
struct rule {
  unsigned nr, arg, bits, errnum;
};

int main(int argc, char** argv) {
  if (argc < 3 || (strcmp(argv[1], "tmpfile") != 0 && strcmp(argv[1], "empty-path-link") != 0)) {
    fprintf(stderr, "usage: deny_calls tmpfile|empty-path-link PROGRAM [ARG]...\n");
    return 2;
  }
#if !defined(ARCH) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
  fprintf(stderr, "deny_calls: no filter for this machine\n");
  return 3;
#else
  // The bit of O_TMPFILE that O_DIRECTORY does not set.
  const unsigned tmpfile_bit = O_TMPFILE & ~O_DIRECTORY;
  const struct rule tmpfile[] = {{__NR_openat, 2, tmpfile_bit, EOPNOTSUPP},
                                 {NR_OPEN, 1, tmpfile_bit, EOPNOTSUPP}};
  const struct rule link[] = {{__NR_linkat, 4, AT_EMPTY_PATH, ENOENT}};
  const int tmpfile_mode = strcmp(argv[1], "tmpfile") == 0;
  const struct rule* rules = tmpfile_mode ? tmpfile : link;
  const size_t nrules = tmpfile_mode ? 2 : 1;

  struct sock_filter code[4 + 5 * 2 + 1];
  size_t n = 0;
  code[n++] =
      (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch));
  code[n++] = (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ARCH, 1, 0);
  code[n++] = (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  code[n++] =
      (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr));
  // One block a rule; the number stays loaded past the blocks of other
  // calls. The low half of the argument, on a little-endian machine.
  for (size_t i = 0; i < nrules; ++i) {
    const struct rule r = rules[i];
    code[n++] = (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, r.nr, 0, 4);
    code[n++] = (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                                             offsetof(struct seccomp_data, args) + 8 * r.arg);
    code[n++] = (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, r.bits, 0, 1);
    code[n++] = (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | r.errnum);
    code[n++] = (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  }
  code[n++] = (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  const struct sock_fprog program = {(unsigned short)n, code};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    perror("deny_calls: seccomp");
    return 3;
  }
  execvp(argv[2], argv + 2);
  perror("deny_calls: exec");
  return 127;
#endif
}
