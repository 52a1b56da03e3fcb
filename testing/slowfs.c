// slowfs: a read-only FUSE mirror of a directory tree whose chosen files
// answer each read after a set delay, or fail, as slow hardware-monitoring
// drivers do. Reads of the files of one directory are served one at a time,
// as a driver serialises the reads of one device.
//
// Usage: slowfs SOURCE MOUNTPOINT DELAYS [FUSE options]
// DELAYS holds one line per slow file: "MILLISECONDS PATH [ERRNO]", PATH
// relative to SOURCE. Each open of the file waits that long at its first
// read, then reads the file, or fails the read with ERRNO when one is given.
// Runs in the foreground until unmounted or sent SIGTERM.
#define FUSE_USE_VERSION 312
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

struct slow_file {
  char path[PATH_MAX + 2];  // as FUSE gives it: "/" and the path below SOURCE
  long ms;
  int errnum;
};

// The lock of one directory, made on its first read.
struct dir_lock {
  char path[PATH_MAX];
  pthread_mutex_t mu;
  struct dir_lock* next;
};

static int source_fd = -1;
static struct slow_file* slow;
static size_t nslow;
static struct dir_lock* dir_locks;
static pthread_mutex_t dir_locks_mu = PTHREAD_MUTEX_INITIALIZER;

// The path below SOURCE for openat on source_fd: "." for the root.
static const char* rel(const char* path) {
  while (*path == '/') ++path;
  return *path ? path : ".";
}

static const struct slow_file* find_slow(const char* path) {
  for (size_t i = 0; i < nslow; ++i) {
    if (strcmp(slow[i].path, path) == 0) return &slow[i];
  }
  return NULL;
}

static pthread_mutex_t* lock_of_dir(const char* path) {
  char dir[PATH_MAX];
  snprintf(dir, sizeof dir, "%s", path);
  char* slash = strrchr(dir, '/');
  if (slash) *slash = '\0';
  pthread_mutex_lock(&dir_locks_mu);
  struct dir_lock* l = dir_locks;
  while (l && strcmp(l->path, dir) != 0) l = l->next;
  if (!l) {
    l = calloc(1, sizeof *l);
    if (!l) abort();
    snprintf(l->path, sizeof l->path, "%s", dir);
    pthread_mutex_init(&l->mu, NULL);
    l->next = dir_locks;
    dir_locks = l;
  }
  pthread_mutex_unlock(&dir_locks_mu);
  return &l->mu;
}

static int fs_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  (void)fi;
  return fstatat(source_fd, rel(path), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int fs_readlink(const char* path, char* buf, size_t size) {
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
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  const int fd = openat(source_fd, rel(path), O_RDONLY);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  fi->direct_io = 1;  // every open reads afresh, as from a driver
  return 0;
}

static int fs_read(const char* path, char* buf, size_t size, off_t off, struct fuse_file_info* fi) {
  pthread_mutex_t* mu = lock_of_dir(path);
  pthread_mutex_lock(mu);
  const struct slow_file* s = find_slow(path);
  if (s && off == 0) {
    const struct timespec t = {s->ms / 1000, (s->ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
  }
  int result;
  if (s && s->errnum) {
    result = -s->errnum;
  } else {
    const ssize_t n = pread((int)fi->fh, buf, size, off);
    result = n < 0 ? -errno : (int)n;
  }
  pthread_mutex_unlock(mu);
  return result;
}

static int fs_release(const char* path, struct fuse_file_info* fi) {
  (void)path;
  close((int)fi->fh);
  return 0;
}

static const struct fuse_operations ops = {
    .getattr = fs_getattr,
    .readlink = fs_readlink,
    .open = fs_open,
    .read = fs_read,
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
    int errnum = 0;
    if (sscanf(line, "%ld %4095s %d", &ms, p, &errnum) < 2) continue;
    slow = realloc(slow, (nslow + 1) * sizeof *slow);
    if (!slow) abort();
    snprintf(slow[nslow].path, sizeof slow[nslow].path, "/%s", p);
    slow[nslow].ms = ms;
    slow[nslow].errnum = errnum;
    ++nslow;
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
