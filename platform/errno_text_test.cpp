/*
 * Checks the number-to-text lookup, its fallback for numbers without a text, and that output is
 * added to a string and does not replace it.
 */
#include "platform/errno_text.h"

#include <errno.h>
#include <gtest/gtest.h>

namespace hostinfo::platform {
namespace {

// Starts from an empty string, so the result is exactly what one call appended.
std::string Text(int errnum) {
  std::string out;
  AppendErrnoText(&out, errnum);
  return out;
}

// Covers both sides of the table's end, 132 and 133, and its empty rows 0, 41 and 58; rows such as
// 73 and 109 would show a shifted table.
TEST(ErrnoTextTest, Table) {
  const struct {
    int errnum;
    const char* want;
  } cases[] = {
      {EPERM, "operation not permitted"},
      {ENOENT, "no such file or directory"},
      {EIO, "input/output error"},
      {ENXIO, "no such device or address"},
      {EACCES, "permission denied"},
      {ENOTDIR, "not a directory"},
      {EISDIR, "is a directory"},
      {EFBIG, "file too large"},
      {ENAMETOOLONG, "file name too long"},
      {ELOOP, "too many levels of symbolic links"},
      {ENODATA, "no data available"},
      {73, "RFS specific error"},
      {81, ".lib section in a.out corrupted"},
      {109, "too many references: cannot splice"},
      {132, "operation not possible due to RF-kill"},
      {0, "errno 0"},
      {41, "errno 41"},
      {58, "errno 58"},
      {133, "errno 133"},
      {4095, "errno 4095"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.errnum), c.want) << c.errnum;
}

TEST(ErrnoTextTest, AppendsToWhatIsThere) {
  std::string out = "open x: ";
  AppendErrnoText(&out, ENOENT);
  EXPECT_EQ(out, "open x: no such file or directory");
}

}  // namespace
}  // namespace hostinfo::platform
