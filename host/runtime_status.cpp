/*
 * Reads a chip's runtime power status through the caller's TaskIo and compares it with one word.
 */
#include "host/runtime_status.h"

#include <fcntl.h>

#include <string>

#include "platform/path.h"
#include "platform/read_file.h"
#include "platform/text.h"

namespace hostinfo::host {

// Trimming drops the newline that ends a sysfs value.
bool SaysSuspended(std::string_view status) { return platform::TrimSpace(status) == "suspended"; }

bool Suspended(platform::TaskIo& io, std::string_view chip) {
  const std::string path = platform::JoinPath({chip, kRuntimeStatus});
  platform::FileBuffer buf;
  const std::string_view dir = platform::DirName(path);
  // A failed read counts as not suspended.
  return io.Read(dir, AT_FDCWD, path.c_str(), &buf).ok() && SaysSuspended(buf.view());
}

}  // namespace hostinfo::host
