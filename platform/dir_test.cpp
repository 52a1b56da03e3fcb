/*
 * Checks descriptor ownership, directory opening and sorted listings against real files, each test
 * in a temporary tree of its own. Whether a descriptor is open is asked of the kernel, not of its
 * owner, so a leak or an early close shows. The listing tests open a directory with OpenDir and
 * lend its descriptor to Listing::Of, keeping the owner alive meanwhile.
 */
#include "platform/dir.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "testing/temp_tree.h"

namespace hostinfo::platform {
namespace {

using hostinfo::testing::TempTree;

// A closed number fails here, but one reused by a later open would pass, so the tests open nothing
// between a close and this question.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFdTest, ClosesWhatItOwnsOnce) {
  TempTree t;
  const int a = open(t.root().c_str(), O_RDONLY | O_DIRECTORY);
  // Opened while a is still open, so the two numbers differ and closing a can be told from closing
  // b.
  const int b = open(t.root().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  {
    UniqueFd owner(a);
    EXPECT_TRUE(owner.valid());
    EXPECT_EQ(owner.get(), a);
    UniqueFd moved(std::move(owner));
    EXPECT_FALSE(owner.valid());  // a moved-from owner owns nothing
    EXPECT_EQ(moved.get(), a);
    moved = UniqueFd(b);  // closes a
    EXPECT_FALSE(IsOpen(a));
    EXPECT_TRUE(IsOpen(b));
  }
  EXPECT_FALSE(IsOpen(b));

  UniqueFd kept(open(t.root().c_str(), O_RDONLY | O_DIRECTORY));
  const int fd = kept.release();
  EXPECT_FALSE(kept.valid());
  // An owner that gave its descriptor up must not close it here.
  kept.reset();
  EXPECT_TRUE(IsOpen(fd));
  kept.reset(fd);
  kept.reset();
  EXPECT_FALSE(IsOpen(fd));
  EXPECT_EQ(kept.get(), -1);
}

TEST(OpenDirTest, OpensDirectoriesOnly) {
  TempTree t;
  t.File("f", "1");
  t.Link("to-dir", ".");
  t.Link("dangling", "nowhere");
  const UniqueFd dir = OpenDir(t.Path("to-dir").c_str());
  ASSERT_TRUE(dir.valid());
  EXPECT_EQ(fcntl(dir.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  const struct {
    const char* rel;
    int errnum;
  } cases[] = {{"f", ENOTDIR}, {"missing", ENOENT}, {"dangling", ENOENT}};
  for (const auto& c : cases) {
    // Cleared so that ENOENT left by one case cannot pass for the result of the next.
    errno = 0;
    const UniqueFd fd = OpenDir(t.Path(c.rel).c_str());
    EXPECT_FALSE(fd.valid()) << c.rel;
    EXPECT_EQ(errno, c.errnum) << c.rel;
  }
}

TEST(ListingTest, SortsAndTellsEntryTypes) {
  TempTree t;
  t.File("d/b", "1");
  t.Dir("d/a");
  t.Link("d/c", "b");
  t.File("d/a0", "1");
  const UniqueFd fd = OpenDir(t.Path("d").c_str());
  ASSERT_TRUE(fd.valid());
  const Listing listing = Listing::Of(fd.get());
  std::vector<std::string_view> names;
  for (const Listing::Entry& e : listing.entries()) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string_view>{"a", "a0", "b", "c"}));
  // tmpfs gives every entry its type.
  EXPECT_EQ(listing.TypeOf("a"), DT_DIR);
  EXPECT_EQ(listing.TypeOf("b"), DT_REG);
  EXPECT_EQ(listing.TypeOf("c"), DT_LNK);
  // "d" sorts after all entries, so the search ends past the last one; the empty name lands on "a"
  // and is turned down by the comparison.
  EXPECT_EQ(listing.TypeOf("d"), -1);
  EXPECT_EQ(listing.TypeOf(""), -1);
  EXPECT_TRUE(Listing::Of(-1).entries().empty());
}

TEST(ListingTest, ByteOrderAcrossManyBatches) {
  // Names on both sides of eight bytes, sharing their first eight, prefixes
  // of each other, with bytes above 0x7F; and enough of them that the
  // listing takes several reads of the directory.
  std::vector<std::string> want = {"temp1_in",    "temp1_input",      "temp1_inpu",
                                   "temp1_i",     "temp1_inpuT",      "temp1_\xc3\xa9",
                                   "t",           "temp1_inp\xff",    "temp10",
                                   "TEMP1_input", "\xc3\xa9t\xc3\xa9"};
  // A record takes 19 bytes, the name and its NUL, rounded up to 8: 32 bytes here, so 3000 names
  // need about 96000 bytes against a buffer of 32768.
  for (int i = 0; i < 3000; ++i) want.push_back("hwmon" + std::to_string(i) + "_x");
  TempTree t;
  for (const std::string& name : want) t.File("d/" + name, "");
  // std::string orders bytes as unsigned, so the name starting with 0xC3 comes last.
  std::sort(want.begin(), want.end());
  const UniqueFd fd = OpenDir(t.Path("d").c_str());
  ASSERT_TRUE(fd.valid());
  Listing listing = Listing::Of(fd.get());
  std::vector<std::string> got;
  for (const Listing::Entry& e : listing.entries()) {
    EXPECT_EQ(e.name.data()[e.name.size()], '\0');
    got.emplace_back(e.name);
  }
  EXPECT_EQ(got, want);
  // The views stay valid when the listing moves.
  const Listing moved = std::move(listing);
  EXPECT_EQ(moved.TypeOf("temp1_inpuT"), DT_REG);
  EXPECT_EQ(moved.entries().back().name, want.back());
}

}  // namespace
}  // namespace hostinfo::platform
