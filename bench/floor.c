/* The cost floor: a plain C program that does only the file work that every
 * correct report must do, and prints the same two lines for ordinary trees
 * (ASCII names and labels, whole-number values). For every chip directory
 * under $HOST_SYS/class/hwmon, listed and sorted, and every temp*_* entry
 * that is not a label, in sorted order: open, read to the end and close the
 * sensor's label, the chip's name and the value file, relative to the chip
 * directory's descriptor. One write per output line. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

struct buf {
  char* p;
  size_t len, cap;
};

static void put(struct buf* b, const char* s, size_t n) {
  if (b->len + n > b->cap) {
    b->cap = (b->len + n) * 2 + 4096;
    b->p = realloc(b->p, b->cap);
  }
  memcpy(b->p + b->len, s, n);
  b->len += n;
}

/* Reads the whole file into buf; returns its length, or -1 (-2: open failed). */
static long slurp(int dirfd, const char* name, char* buf, size_t cap) {
  const int fd = openat(dirfd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -2;
  size_t len = 0;
  ssize_t n;
  while ((n = read(fd, buf + len, cap - len)) > 0) len += (size_t)n;
  close(fd);
  return n < 0 ? -1 : (long)len;
}

static int by_name(const void* a, const void* b) {
  return strcmp(*(char* const*)a, *(char* const*)b);
}

/* The sorted entry names of the directory open on fd. */
static char** list(int fd, size_t* count) {
  char** names = NULL;
  size_t n = 0, cap = 0;
  char dbuf[32768];
  long got;
  while ((got = getdents64(fd, dbuf, sizeof dbuf)) > 0) {
    for (long at = 0; at < got;) {
      struct dirent64* e = (struct dirent64*)(dbuf + at);
      at += e->d_reclen;
      if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2])))
        continue;
      if (n == cap) names = realloc(names, (cap = cap * 2 + 64) * sizeof *names);
      names[n++] = strdup(e->d_name);
    }
  }
  qsort(names, n, sizeof *names, by_name);
  *count = n;
  return names;
}

static int space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int main(void) {
  const char* env = getenv("HOST_SYS");
  char path[4096];
  snprintf(path, sizeof path, "%s/class/hwmon", env && *env ? env : "/sys");
  struct buf out = {0};
  put(&out, "[", 1);
  int first = 1;
  const int top = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  size_t nchips = 0;
  char** chips = top < 0 ? NULL : list(top, &nchips);
  static char label[4097], name[4097], value[4097];
  for (size_t c = 0; c < nchips; ++c) {
    if (strncmp(chips[c], "hwmon", 5) != 0) continue;
    const int dir = openat(top, chips[c], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) continue;
    size_t nfiles;
    char** files = list(dir, &nfiles);
    for (size_t f = 0; f < nfiles; ++f) {
      const char* file = files[f];
      const char* us = strchr(file, '_');
      if (strncmp(file, "temp", 4) != 0 || us == NULL) continue;
      if (strncmp(us + 1, "label", 5) == 0 && (us[6] == '\0' || us[6] == '_')) continue;
      char label_name[300];
      snprintf(label_name, sizeof label_name, "%.*s_label", (int)(us - file), file);
      const long llen = slurp(dir, label_name, label, sizeof label);
      const long nlen = slurp(dir, "name", name, sizeof name);
      const long vlen = slurp(dir, file, value, sizeof value);
      if (nlen < 0 || vlen < 0) return 1; /* not met on the bench trees */
      value[vlen] = '\0';
      char* end;
      const long v = strtol(value, &end, 10);
      if (end == value) continue;
      if (!first) put(&out, " ", 1);
      first = 0;
      put(&out, "{\"sensorKey\":\"", 14);
      long a = 0, z = nlen;
      while (a < z && space(name[a])) ++a;
      while (z > a && space(name[z - 1])) --z;
      put(&out, name + a, (size_t)(z - a));
      put(&out, "_", 1);
      if (llen >= 0) {
        a = 0, z = llen;
        while (a < z && space(label[a])) ++a;
        while (z > a && space(label[z - 1])) --z;
        for (long i = a; i < z; ++i) {
          char ch = label[i];
          if (ch == ' ') continue;
          if (ch >= 'A' && ch <= 'Z') ch += 32;
          put(&out, &ch, 1);
        }
        put(&out, "_", 1);
      }
      for (const char* p = us + 1; *p; ++p) {
        char ch = *p;
        if (ch == '_') continue;
        if (ch >= 'A' && ch <= 'Z') ch += 32;
        put(&out, &ch, 1);
      }
      char num[48];
      const long whole = v / 1000, frac = labs(v % 1000);
      int n;
      if (frac == 0) {
        n = snprintf(num, sizeof num, "%ld", whole);
      } else {
        n = snprintf(num, sizeof num, "%s%ld.%03ld", v < 0 && whole == 0 ? "-" : "", whole, frac);
        while (num[n - 1] == '0') --n;
      }
      put(&out, "\",\"sensorTemperature\":", 22);
      put(&out, num, (size_t)n);
      put(&out, "}", 1);
    }
    for (size_t f = 0; f < nfiles; ++f) free(files[f]);
    free(files);
    close(dir);
  }
  put(&out, "]\n", 2);
  write(1, out.p, out.len);
  write(1, "<nil>\n", 6);
  return 0;
}
