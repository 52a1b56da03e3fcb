#include "export/output.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/common/common.h"
#include "internal/common/write.h"

namespace hwtemp_export {
namespace {

using hostinfo::common::ErrnoText;

// The new file's mode: what open(2) with 0666 would give.
mode_t CreationMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

std::optional<std::string> WriteStandardOutput(std::string_view text) {
  const int errnum = hostinfo::common::WriteAll(STDOUT_FILENO, text);
  if (errnum == 0) return std::nullopt;
  return "write error: " + ErrnoText(errnum);
}

std::optional<std::string> ReplaceFile(const std::string& path, std::string_view text) {
  const size_t slash = path.rfind('/');
  const size_t name = slash == std::string::npos ? 0 : slash + 1;
  // A dot file with no .prom ending: the textfile collector passes it over.
  std::string temp = path.substr(0, name);
  temp.push_back('.');
  temp.append(path, name);
  temp.append(".XXXXXX");
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return "write " + path + ": " + ErrnoText(errno);
  int errnum = fchmod(fd, CreationMode()) == 0 ? 0 : errno;
  if (errnum == 0) errnum = hostinfo::common::WriteAll(fd, text);
  if (errnum == 0 && fsync(fd) != 0) errnum = errno;
  if (close(fd) != 0 && errnum == 0) errnum = errno;
  if (errnum == 0 && rename(temp.c_str(), path.c_str()) != 0) errnum = errno;
  if (errnum == 0) return std::nullopt;
  unlink(temp.c_str());
  return "write " + path + ": " + ErrnoText(errnum);
}

}  // namespace hwtemp_export
