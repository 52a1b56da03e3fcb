// slowfs: a read-only FUSE mirror of a directory tree whose chosen files
// answer each read after a set delay, or fail, as slow hardware-monitoring
// drivers do. Reads of the files of one directory are served one at a time,
// as a driver serialises the reads of one device.
//
// Usage: slowfs SOURCE MOUNTPOINT DELAYS [FUSE options]
// DELAYS holds one line per slow file:
//   "MILLISECONDS PATH [ERRNO] [uninterruptible] [getattr]"
// PATH relative to SOURCE. Each open of the file waits that long at its
// first read, then reads the file, or fails the read with ERRNO when one is
// given; a directory's listing and a link's reading wait and fail alike, as
// sysfs stuck on a lock would. A read whose caller is interrupted answers at once, unless the line
// ends in "uninterruptible": such a read answers only when its delay ends or
// when /.release_hangs is written, as a driver stuck in uninterruptible
// sleep does (the kernel then holds a killed reader in the read). With
// "getattr", the delay (and the failure) is that of each look at PATH's
// attributes instead, as every walk of a path through it makes once the
// kernel's cache of them has expired. A line with any other word is refused. Runs in the foreground
// until unmounted or sent SIGTERM, which waits for the reads in progress; when killed, the kernel
// fails every read in flight at once.
//
// The file /.most_reads_at_once, which no directory listing shows, holds
// the most reads served at once (from the moment a read has its directory
// to itself to its answer, the delay included) as decimal text; writing to
// it starts the count afresh.
//
// The file /.reads, also never listed, counts the reads from a file's start
// (offset 0: one per pass of a reader that reads the file to its end), each
// counted as it reaches slowfs, before it waits for its directory. It holds
// one line "COUNT PATH" per file read since the count began, PATH as in
// DELAYS, in the order of their first reads. Writing to it starts every
// count afresh at 0.
//
// The file /.release_hangs, never listed and read as empty, is an order:
// writing to it answers at once every uninterruptible read that had reached
// slowfs by then, as though its delay had ended. Later reads wait again.
//
// The file /.recover, never listed and read as empty, is an order too: from
// a write to it on, every file answers as its source does, at once and
// without failing, as hardware that has come back would; the uninterruptible
// reads in progress answer so at once (an interruptible delay in progress
// runs to its end, or to its interrupt).
#define FUSE_USE_VERSION 312
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define STATS_PATH "/.most_reads_at_once"
#define READS_PATH "/.reads"
#define RELEASE_PATH "/.release_hangs"
#define RECOVER_PATH "/.recover"

// A chained hash table of named entries: a lookup costs the same however
// many entries it holds, so that a large tree is served as fast as a small
// one. Entries are allocated one by one and never move.
struct entry {
  struct entry* next;
  uint64_t hash;
  const char* key;
};

struct table {
  struct entry** buckets;
  size_t nbuckets;  // a power of two, or 0 before the first entry
  size_t count;
};

static uint64_t hash_of(const char* s) {
  uint64_t h = 14695981039346656037u;  // FNV-1a
  for (; *s; ++s) h = (h ^ (unsigned char)*s) * 1099511628211u;
  return h;
}

static struct entry* table_find(const struct table* t, const char* key) {
  if (t->nbuckets == 0) return NULL;
  const uint64_t h = hash_of(key);
  for (struct entry* e = t->buckets[h & (t->nbuckets - 1)]; e; e = e->next) {
    if (e->hash == h && strcmp(e->key, key) == 0) return e;
  }
  return NULL;
}

// Adds `e`, whose key is not in the table yet.
static void table_add(struct table* t, struct entry* e) {
  if (t->count >= t->nbuckets) {
    const size_t n = t->nbuckets ? 2 * t->nbuckets : 64;
    struct entry** b = calloc(n, sizeof *b);
    if (!b) abort();
    for (size_t i = 0; i < t->nbuckets; ++i) {
      for (struct entry* x = t->buckets[i]; x;) {
        struct entry* next = x->next;
        x->next = b[x->hash & (n - 1)];
        b[x->hash & (n - 1)] = x;
        x = next;
      }
    }
    free(t->buckets);
    t->buckets = b;
    t->nbuckets = n;
  }
  e->hash = hash_of(e->key);
  e->next = t->buckets[e->hash & (t->nbuckets - 1)];
  t->buckets[e->hash & (t->nbuckets - 1)] = e;
  ++t->count;
}

struct slow_file {
  struct entry entry;        // keyed by path
  char path[PATH_MAX + 16];  // as FUSE gives it: "/" and the path below SOURCE (and a kind)
  long ms;
  int errnum;
  bool uninterruptible;  // deaf to interrupts, ended early only by a release
};

// The lock of one directory, made on its first read.
struct dir_lock {
  struct entry entry;  // keyed by path
  char path[PATH_MAX];
  pthread_mutex_t mu;
};

// The reads of one file, made on its first read.
struct read_count {
  struct entry entry;        // keyed by path
  struct read_count* later;  // the next file in the order of first reads
  long count;
  char path[PATH_MAX + 2];
};

static int source_fd = -1;
static struct table slow;  // written before the loop starts, then only read
static struct table dir_locks;
static pthread_mutex_t dir_locks_mu = PTHREAD_MUTEX_INITIALIZER;
static atomic_int reads_now;
static atomic_int reads_most;
static struct table read_counts;
static struct read_count* first_read;
static struct read_count** last_read = &first_read;
static pthread_mutex_t read_counts_mu = PTHREAD_MUTEX_INITIALIZER;  // guards the three above
static pthread_mutex_t releases_mu = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t released = PTHREAD_COND_INITIALIZER;  // with releases_mu
static unsigned long releases;  // writes to /.release_hangs so far, under releases_mu
static atomic_bool recovered;   // /.recover has been written

// Whether `path` is one of the files that are orders, read as empty.
static bool is_order(const char* path) {
  return strcmp(path, RELEASE_PATH) == 0 || strcmp(path, RECOVER_PATH) == 0;
}

// The path below SOURCE for openat on source_fd: "." for the root.
static const char* rel(const char* path) {
  while (*path == '/') ++path;
  return *path ? path : ".";
}

static const struct slow_file* find_slow(const char* path) {
  return (const struct slow_file*)table_find(&slow, path);
}

static pthread_mutex_t* lock_of_dir(const char* path) {
  char dir[PATH_MAX];
  snprintf(dir, sizeof dir, "%s", path);
  char* slash = strrchr(dir, '/');
  if (slash) *slash = '\0';
  pthread_mutex_lock(&dir_locks_mu);
  struct dir_lock* l = (struct dir_lock*)table_find(&dir_locks, dir);
  if (!l) {
    l = calloc(1, sizeof *l);
    if (!l) abort();
    snprintf(l->path, sizeof l->path, "%s", dir);
    pthread_mutex_init(&l->mu, NULL);
    l->entry.key = l->path;
    table_add(&dir_locks, &l->entry);
  }
  pthread_mutex_unlock(&dir_locks_mu);
  return &l->mu;
}

// The text of /.most_reads_at_once; returns its length.
static int stats_text(char* buf, size_t size) {
  return snprintf(buf, size, "%d\n", atomic_load(&reads_most));
}

static void note_read_begins(void) {
  const int now = atomic_fetch_add(&reads_now, 1) + 1;
  int most = atomic_load(&reads_most);
  while (now > most && !atomic_compare_exchange_weak(&reads_most, &most, now)) {
  }
}

static void count_read(const char* path) {
  pthread_mutex_lock(&read_counts_mu);
  struct read_count* c = (struct read_count*)table_find(&read_counts, path);
  if (!c) {
    c = calloc(1, sizeof *c);
    if (!c) abort();
    snprintf(c->path, sizeof c->path, "%s", path);
    c->entry.key = c->path;
    table_add(&read_counts, &c->entry);
    *last_read = c;
    last_read = &c->later;
  }
  ++c->count;
  pthread_mutex_unlock(&read_counts_mu);
}

// The text of /.reads as it is now, which the caller frees; sets *len.
static char* reads_text(size_t* len) {
  char* text = NULL;
  FILE* f = open_memstream(&text, len);
  if (!f) abort();
  pthread_mutex_lock(&read_counts_mu);
  for (const struct read_count* c = first_read; c; c = c->later) {
    if (c->count > 0) fprintf(f, "%ld %s\n", c->count, rel(c->path));
  }
  pthread_mutex_unlock(&read_counts_mu);
  if (fclose(f) != 0) abort();
  return text;
}

static void reset_reads(void) {
  pthread_mutex_lock(&read_counts_mu);
  for (struct read_count* c = first_read; c; c = c->later) c->count = 0;
  pthread_mutex_unlock(&read_counts_mu);
}

static unsigned long releases_so_far(void) {
  pthread_mutex_lock(&releases_mu);
  const unsigned long n = releases;
  pthread_mutex_unlock(&releases_mu);
  return n;
}

static void release_hangs(void) {
  pthread_mutex_lock(&releases_mu);
  ++releases;
  pthread_cond_broadcast(&released);
  pthread_mutex_unlock(&releases_mu);
}

// Waits `ms` milliseconds, or less if /.release_hangs is written after
// `releases` was `since`. A condition variable rather than a sleep: the
// signal by which libfuse interrupts a read wakes it only spuriously.
static void hang(long ms, unsigned long since) {
  struct timespec end;
  clock_gettime(CLOCK_MONOTONIC, &end);
  end.tv_sec += ms / 1000;
  end.tv_nsec += (ms % 1000) * 1000000L;
  if (end.tv_nsec >= 1000000000L) {
    ++end.tv_sec;
    end.tv_nsec -= 1000000000L;
  }
  pthread_mutex_lock(&releases_mu);
  while (releases == since &&
         pthread_cond_clockwait(&released, &releases_mu, CLOCK_MONOTONIC, &end) != ETIMEDOUT) {
  }
  pthread_mutex_unlock(&releases_mu);
}

// An open of /.reads reads the text as it was at the open.
struct snapshot {
  size_t len;
  char* text;
};

static int delay_as(const struct slow_file* s, const char* path);

// The rule for looks at the attributes of `path`: kept under its path with
// "getattr:" before it.
static const struct slow_file* find_getattr(const char* path) {
  char key[PATH_MAX + 16];
  snprintf(key, sizeof key, "getattr:%s", path);
  return (const struct slow_file*)table_find(&slow, key);
}

static int fs_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  (void)fi;
  const struct slow_file* rule = atomic_load(&recovered) ? NULL : find_getattr(path);
  if (rule) {
    const int delayed = delay_as(rule, path);
    if (delayed != 0) return -delayed;
  }
  if (strcmp(path, STATS_PATH) == 0) {
    char text[32];
    memset(st, 0, sizeof *st);
    st->st_mode = S_IFREG | 0644;
    st->st_nlink = 1;
    st->st_size = stats_text(text, sizeof text);
    return 0;
  }
  if (strcmp(path, READS_PATH) == 0 || is_order(path)) {
    size_t len = 0;
    if (strcmp(path, READS_PATH) == 0) free(reads_text(&len));
    memset(st, 0, sizeof *st);
    st->st_mode = S_IFREG | 0644;
    st->st_nlink = 1;
    st->st_size = (off_t)len;
    return 0;
  }
  return fstatat(source_fd, rel(path), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

// Delays a listing or a link's reading of `path` as DELAYS says; returns
// the error to fail it with, or 0.
static int delay_other(const char* path) {
  const struct slow_file* s = atomic_load(&recovered) ? NULL : find_slow(path);
  return s ? delay_as(s, path) : 0;
}

// Delays by the rule `s` a use of `path` other than a file's read.
static int delay_as(const struct slow_file* s, const char* path) {
  const unsigned long since = releases_so_far();
  count_read(path);
  if (s->uninterruptible) {
    hang(s->ms, since);
  } else {
    const struct timespec t = {s->ms / 1000, (s->ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
  }
  return atomic_load(&recovered) ? 0 : s->errnum;
}

static int fs_readlink(const char* path, char* buf, size_t size) {
  const int delayed = delay_other(path);
  if (delayed != 0) return -delayed;
  const ssize_t n = readlinkat(source_fd, rel(path), buf, size - 1);
  if (n < 0) return -errno;
  buf[n] = '\0';
  return 0;
}

static int fs_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t off,
                      struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
  (void)off;
  (void)fi;
  (void)flags;
  const int delayed = delay_other(path);
  if (delayed != 0) return -delayed;
  const int fd = openat(source_fd, rel(path), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return -errno;
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return -errno;
  }
  for (struct dirent* e; (e = readdir(d)) != NULL;) {
    struct stat st;
    memset(&st, 0, sizeof st);
    st.st_ino = e->d_ino;
    st.st_mode = (mode_t)DTTOIF(e->d_type);
    if (fill(buf, e->d_name, &st, 0, 0)) break;
  }
  closedir(d);
  return 0;
}

static int fs_open(const char* path, struct fuse_file_info* fi) {
  if (strcmp(path, STATS_PATH) == 0 || is_order(path)) {
    fi->fh = (uint64_t)-1;
    fi->direct_io = 1;  // the size that getattr gave may be old
    return 0;
  }
  if (strcmp(path, READS_PATH) == 0) {
    struct snapshot* snap = malloc(sizeof *snap);
    if (!snap) return -ENOMEM;
    snap->text = reads_text(&snap->len);
    fi->fh = (uint64_t)(uintptr_t)snap;
    fi->direct_io = 1;
    return 0;
  }
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  const int fd = openat(source_fd, rel(path), O_RDONLY);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  fi->direct_io = 1;  // every open reads afresh, as from a driver
  return 0;
}

// Answers a read of `size` bytes at `off` from the text of a control file.
static int read_text(const char* text, size_t len, char* buf, size_t size, off_t off) {
  if ((size_t)off >= len) return 0;
  const size_t n = len - (size_t)off < size ? len - (size_t)off : size;
  memcpy(buf, text + off, n);
  return (int)n;
}

static int fs_read(const char* path, char* buf, size_t size, off_t off, struct fuse_file_info* fi) {
  if (strcmp(path, STATS_PATH) == 0) {
    char text[32];
    return read_text(text, (size_t)stats_text(text, sizeof text), buf, size, off);
  }
  if (strcmp(path, READS_PATH) == 0) {
    const struct snapshot* snap = (const struct snapshot*)(uintptr_t)fi->fh;
    return read_text(snap->text, snap->len, buf, size, off);
  }
  if (is_order(path)) return 0;
  if (off == 0) count_read(path);
  // Taken before the wait for the directory, so that a release ends this
  // read's hang too if the release comes while it waits; and before the
  // look at `recovered`, so that a recovery after that look releases it.
  const unsigned long since = releases_so_far();
  const struct slow_file* s = atomic_load(&recovered) ? NULL : find_slow(path);
  pthread_mutex_t* mu = lock_of_dir(path);
  pthread_mutex_lock(mu);
  note_read_begins();
  if (s && off == 0) {
    if (s->uninterruptible) {
      hang(s->ms, since);
    } else {
      const struct timespec t = {s->ms / 1000, (s->ms % 1000) * 1000000L};
      nanosleep(&t, NULL);
    }
  }
  int result;
  if (s && s->errnum && !atomic_load(&recovered)) {
    result = -s->errnum;
  } else {
    const ssize_t n = pread((int)fi->fh, buf, size, off);
    result = n < 0 ? -errno : (int)n;
  }
  atomic_fetch_sub(&reads_now, 1);
  pthread_mutex_unlock(mu);
  return result;
}

// Only the control files can be written: any write to a count's file starts
// its count afresh (/.most_reads_at_once's from the reads in progress), one
// to /.release_hangs releases the hangs, and one to /.recover ends every
// delay and failure for good.
static int fs_write(const char* path, const char* buf, size_t size, off_t off,
                    struct fuse_file_info* fi) {
  (void)buf;
  (void)off;
  (void)fi;
  if (strcmp(path, STATS_PATH) == 0) {
    atomic_store(&reads_most, atomic_load(&reads_now));
  } else if (strcmp(path, READS_PATH) == 0) {
    reset_reads();
  } else if (strcmp(path, RELEASE_PATH) == 0) {
    release_hangs();
  } else if (strcmp(path, RECOVER_PATH) == 0) {
    atomic_store(&recovered, true);  // before the release: see fs_read
    release_hangs();
  } else {
    return -EROFS;
  }
  return (int)size;
}

static int fs_release(const char* path, struct fuse_file_info* fi) {
  if (strcmp(path, READS_PATH) == 0) {
    struct snapshot* snap = (struct snapshot*)(uintptr_t)fi->fh;
    free(snap->text);
    free(snap);
  } else if (strcmp(path, STATS_PATH) != 0 && !is_order(path)) {
    close((int)fi->fh);
  }
  return 0;
}

// A read whose caller is interrupted (by a signal, or by its process's
// exit) answers at once, as a driver's interruptible wait does, unless its
// file is uninterruptible; else a process with a long-delayed read in
// flight could not exit before it ends.
static void* fs_init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
  (void)conn;
  cfg->intr = 1;
  return NULL;
}

// libfuse interrupts the read by this signal (intr_signal, SIGUSR1), whose
// handler it sets only when `intr` is on before the mount; it need only cut
// the sleep short.
static void on_interrupt(int sig) { (void)sig; }

static const struct fuse_operations ops = {
    .init = fs_init,
    .getattr = fs_getattr,
    .readlink = fs_readlink,
    .open = fs_open,
    .read = fs_read,
    .write = fs_write,
    .release = fs_release,
    .readdir = fs_readdir,
};

static void read_delays(const char* file) {
  FILE* f = fopen(file, "r");
  if (!f) {
    perror(file);
    exit(2);
  }
  char line[PATH_MAX + 64];
  while (fgets(line, sizeof line, f)) {
    long ms;
    char p[PATH_MAX];
    int used;
    if (sscanf(line, "%ld %4095s%n", &ms, p, &used) < 2) continue;
    struct slow_file* s = calloc(1, sizeof *s);
    if (!s) abort();
    snprintf(s->path, sizeof s->path, "/%s", p);
    s->ms = ms;
    char* errno_end;
    s->errnum = (int)strtol(line + used, &errno_end, 10);
    char word[32] = "";
    for (int at = 0, n = 0; sscanf(errno_end + at, "%31s%n", word, &n) == 1; at += n) {
      if (strcmp(word, "uninterruptible") == 0) {
        s->uninterruptible = true;
      } else if (strcmp(word, "getattr") == 0) {
        snprintf(s->path, sizeof s->path, "getattr:/%s", p);
      } else {
        fprintf(stderr, "%s: not a mode in \"%.*s\": %s\n", file, (int)strcspn(line, "\n"), line,
                word);
        exit(2);
      }
    }
    s->entry.key = s->path;
    if (table_find(&slow, s->path)) {
      free(s);  // the first line for a file holds
      continue;
    }
    table_add(&slow, &s->entry);
  }
  fclose(f);
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: slowfs SOURCE MOUNTPOINT DELAYS [FUSE options]\n");
    return 2;
  }
  source_fd = open(argv[1], O_RDONLY | O_DIRECTORY);
  if (source_fd < 0) {
    perror(argv[1]);
    return 2;
  }
  read_delays(argv[3]);
  // Options for fuse_new: the program name, then the caller's.
  char* args[64];
  int n = 0;
  args[n++] = argv[0];
  for (int i = 4; i < argc && n < 63; ++i) args[n++] = argv[i];
  args[n] = NULL;
  struct fuse_args fargs = FUSE_ARGS_INIT(n, args);
  struct fuse* f = fuse_new(&fargs, &ops, sizeof ops, NULL);
  if (!f) return 1;
  if (fuse_mount(f, argv[2]) != 0) {
    fuse_destroy(f);
    return 1;
  }
  struct fuse_session* se = fuse_get_session(f);
  fuse_set_signal_handlers(se);
  struct sigaction interrupt;
  memset(&interrupt, 0, sizeof interrupt);
  interrupt.sa_handler = on_interrupt;  // no SA_RESTART: nanosleep returns
  sigaction(SIGUSR1, &interrupt, NULL);
  // Enough threads for every slow read at once, each with its own channel.
  struct fuse_loop_config* cfg = fuse_loop_cfg_create();
  fuse_loop_cfg_set_max_threads(cfg, 256);
  fuse_loop_cfg_set_idle_threads(cfg, 256);
  fuse_loop_cfg_set_clone_fd(cfg, 1);
  const int result = fuse_loop_mt(f, cfg);
  fuse_loop_cfg_destroy(cfg);
  fuse_remove_signal_handlers(se);
  fuse_unmount(f);
  fuse_destroy(f);
  return result == 0 ? 0 : 1;
}
