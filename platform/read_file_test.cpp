/*
 * Exercises whole-file reads against real files, links and devices made in a temporary tree.
 * ReadFileAt opens by path on each call, while OpenToReadAgain and ReadAgainAt share one
 * descriptor over many reads. The same FileBuffer is passed from read to read, so leftovers of an
 * earlier one would show.
 */
#include "platform/read_file.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include "platform/dir.h"
#include "testing/temp_tree.h"

namespace hostinfo::platform {
namespace {

using hostinfo::testing::TempTree;

TEST(ReadFileTest, ReadsWholeFilesOfAnySize) {
  TempTree t;
  FileBuffer out;  // reused: a smaller file after a larger one reads right
  // The sizes sit around the buffer's steps: 4096 leaves one byte of the first 4097 free, 4097
  // fills it exactly and forces growth, 100000 takes several doublings, and kMaxFileSize is the
  // largest size accepted.
  for (size_t size : {size_t{0}, size_t{6}, size_t{4096}, size_t{4097}, size_t{100000},
                      kMaxFileSize, size_t{3}}) {
    const std::string content(size, 'x');
    t.File("f", content);
    const ReadStatus s = ReadFileAt(AT_FDCWD, t.Path("f").c_str(), &out);
    EXPECT_TRUE(s.ok()) << size;
    EXPECT_EQ(out.view().size(), size);
    EXPECT_EQ(out.view(), content);
  }
}

// One descriptor, read again from its start after each change, gives the
// file as it is now, whatever its size; one that cannot be read says so.
TEST(ReadFileTest, ReadAgainGivesTheFileAsItIsNow) {
  TempTree t;
  t.File("f", "");
  // Opened once, before the loop, so the test works only while File rewrites this same file
  // instead of putting a new one in its place.
  const UniqueFd fd = OpenToReadAgain(t.Path("f").c_str());
  ASSERT_TRUE(fd.valid());
  FileBuffer out;
  for (size_t size : {size_t{6}, size_t{0}, size_t{4096}, size_t{4097}, size_t{100000},
                      kMaxFileSize, size_t{3}}) {
    // The letter varies with the size, 'g' for 6 and 'd' for 3, so bytes left from an earlier
    // round cannot pass for new ones.
    const std::string content(size, static_cast<char>('a' + size % 26));
    t.File("f", content);
    const ReadStatus s = ReadAgainAt(fd.get(), &out);
    EXPECT_TRUE(s.ok()) << size;
    EXPECT_EQ(out.view(), content) << size;
  }
  // One byte over the limit: the buffer fills up and the one-byte probe after it still finds data.
  t.File("f", std::string(kMaxFileSize + 1, 'x'));
  EXPECT_EQ(ReadAgainAt(fd.get(), &out).errnum, EFBIG);
  // A directory opens read-only without error; only the read fails.
  t.Dir("dir");
  const UniqueFd dir = OpenToReadAgain(t.Path("dir").c_str());
  ASSERT_TRUE(dir.valid());
  const ReadStatus s = ReadAgainAt(dir.get(), &out);
  EXPECT_EQ(s.failed, ReadStatus::Step::kRead);
  EXPECT_EQ(s.errnum, EISDIR);
  EXPECT_FALSE(OpenToReadAgain(t.Path("none").c_str()).valid());
  // Checked straight after the failed open, before another call can overwrite errno.
  EXPECT_EQ(errno, ENOENT);
}

TEST(ReadFileTest, Failures) {
  TempTree t;
  t.Dir("dir");
  t.Link("dangling", "nowhere");
  t.Link("loop", "loop");
  // Opens fine, but a read at offset 0 asks for an unmapped address and fails with EIO.
  t.Link("mem", "/proc/self/mem");
  t.File("big", std::string(kMaxFileSize + 1, 'y'));
  // Never ends, so only the size limit stops the read.
  t.Link("zero", "/dev/zero");
  const struct {
    const char* rel;
    ReadStatus::Step step;
    int errnum;
  } cases[] = {
      {"missing", ReadStatus::Step::kOpen, ENOENT}, {"dangling", ReadStatus::Step::kOpen, ENOENT},
      {"loop", ReadStatus::Step::kOpen, ELOOP},     {"dir", ReadStatus::Step::kRead, EISDIR},
      {"mem", ReadStatus::Step::kRead, EIO},        {"big", ReadStatus::Step::kRead, EFBIG},
      {"zero", ReadStatus::Step::kRead, EFBIG},
  };
  FileBuffer out;
  for (const auto& c : cases) {
    const ReadStatus s = ReadFileAt(AT_FDCWD, t.Path(c.rel).c_str(), &out);
    EXPECT_EQ(s.failed, c.step) << c.rel;
    EXPECT_EQ(s.errnum, c.errnum) << c.rel;
    EXPECT_EQ(s.opened(), c.step != ReadStatus::Step::kOpen) << c.rel;
  }
  // What was read before the failure is kept.
  EXPECT_EQ(ReadFileAt(AT_FDCWD, t.Path("zero").c_str(), &out).errnum, EFBIG);
  // Exactly the limit: the probe byte that reveals more data is not stored in the buffer.
  EXPECT_EQ(out.view(), std::string(kMaxFileSize, '\0'));
  // Relative to a directory descriptor.
  t.File("sub/f", "in sub");
  const int dir = open(t.Path("sub").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  EXPECT_TRUE(ReadFileAt(dir, "f", &out).ok());
  EXPECT_EQ(out.view(), "in sub");
  // ReadFileAt closes only the file it opens, so the directory descriptor stays the caller's to
  // close.
  close(dir);
}

TEST(ReadFileTest, ErrorMessages) {
  EXPECT_EQ(ReadErrorMessage({ReadStatus::Step::kOpen, ENOENT}, "/sys/class/hwmon/hwmon3/name"),
            "open /sys/class/hwmon/hwmon3/name: no such file or directory");
  EXPECT_EQ(ReadErrorMessage({ReadStatus::Step::kRead, ENODATA}, "/x/temp1_input"),
            "read /x/temp1_input: no data available");
  // A number without a text of its own is shown as "errno" and the number.
  EXPECT_EQ(ReadErrorMessage({ReadStatus::Step::kRead, 200}, "rel/p"), "read rel/p: errno 200");
}

}  // namespace
}  // namespace hostinfo::platform
