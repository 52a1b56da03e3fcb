/*
 * Checks WriteOutput on real files, directories, links, sockets, FIFOs and devices. The tests
 * build a TempTree, call WriteOutput and compare its result with std::nullopt for success or with
 * the exact error text. They then look at what is on disk: contents, mode bits, owner, and the
 * names in the directory, where a forgotten temporary file would show. The umask belongs to the
 * whole process, so a test that sets it puts the old one back right after the call. Work that
 * needs root is skipped for other users.
 */
#include "export/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "testing/temp_tree.h"

namespace hwtemp_export {
namespace {

using hostinfo::testing::ReadText;
using hostinfo::testing::TempTree;

TEST(WriteOutputTest, ReplacesTheFileWholeAndLeavesNothingElse) {
  TempTree t;
  t.File("out/hwtemp.prom", "old\n");
  t.File("out/other.prom", "other\n");
  // Under umask 027 a newly made file would get 0666 less 027, which is 0640, so finding 0604 at
  // the end shows that the mode came from the old file.
  ASSERT_EQ(chmod(t.Path("out/hwtemp.prom").c_str(), 0604), 0);
  const mode_t old_mask = umask(027);
  EXPECT_EQ(WriteOutput(t.Path("out/hwtemp.prom"), "new\n"), std::nullopt);
  umask(old_mask);
  EXPECT_EQ(ReadText(t.Path("out/hwtemp.prom")), "new\n");
  EXPECT_EQ(t.Names("out"), (std::vector<std::string>{"hwtemp.prom", "other.prom"}));
  struct stat st {};
  ASSERT_EQ(stat(t.Path("out/hwtemp.prom").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);  // the old file's, whatever the umask
}

TEST(WriteOutputTest, MakesAFileThatWasNotThere) {
  TempTree t;
  t.Dir("out");
  const std::string big(3 << 20, 'x');
  EXPECT_EQ(WriteOutput(t.Path("out/new.prom"), big), std::nullopt);
  // Compared inside EXPECT_TRUE, so a mismatch does not print two strings of 3 MiB.
  EXPECT_TRUE(ReadText(t.Path("out/new.prom")) == big);
}

TEST(WriteOutputTest, ARelativePathIsInTheWorkingDirectory) {
  TempTree t;
  t.Dir("out");
  // The name written below has no slash, so it resolves against the working directory, which has
  // to be `out` while the call runs.
  const hostinfo::testing::InDirectory in(t.Path("out"));
  EXPECT_EQ(WriteOutput("x.json", "{}\n"), std::nullopt);
  EXPECT_EQ(ReadText(t.Path("out/x.json")), "{}\n");
  EXPECT_EQ(t.Names("out"), (std::vector<std::string>{"x.json"}));
}

TEST(WriteOutputTest, AFailureLeavesTheFileAsItWasAndNoTemporaryFile) {
  TempTree t;
  t.File("out/keep", "kept\n");
  // The entry inside lets the last listing show that the refused directory kept its contents.
  t.Dir("out/dir.prom/inside");
  const struct {
    std::string path, error;
  } cases[] = {
      {t.Path("out/dir.prom"),
       t.Path("out/dir.prom") + ": not a regular file, FIFO or character device"},
      {t.Path("out/missing/x.prom"),
       "write " + t.Path("out/missing/x.prom") + ": no such file or directory"},
      {t.Path("out/keep/x.prom"), "write " + t.Path("out/keep/x.prom") + ": not a directory"},
      {"", "write : no such file or directory"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WriteOutput(c.path, "new\n"), c.error);
  }
  EXPECT_EQ(ReadText(t.Path("out/keep")), "kept\n");
  EXPECT_EQ(t.Names("out"), (std::vector<std::string>{"dir.prom", "keep"}));
  EXPECT_EQ(t.Names("out/dir.prom"), (std::vector<std::string>{"inside"}));
}

// The mode of the file after a replacement: the old one's permission bits
// less the write bit for others, or 0666 less the umask and that bit.
TEST(WriteOutputTest, KeepsTheModeLessWritingForOthers) {
  TempTree t;
  // An old mode wins over the umask: 0666 under 022 becomes 0664, not 0644. The setuid bit goes as
  // well, 04755 to 0755. With no old file, 0666 less 027 is 0640.
  const struct {
    mode_t old;  // 0: no file before
    mode_t mask, want;
  } cases[] = {
      {0640, 022, 0640}, {0600, 0, 0600}, {0666, 022, 0664}, {0777, 0, 0775},
      {04755, 0, 0755},  {0, 0, 0664},    {0, 027, 0640},
  };
  for (const auto& c : cases) {
    const std::string path = t.Path("out.prom");
    // The cases share one path, so the last case's file has to go or the rows without an old file
    // would find one. The first time there is nothing to remove, and the result is ignored.
    unlink(path.c_str());
    if (c.old != 0) {
      t.File("out.prom", "old\n");
      ASSERT_EQ(chmod(path.c_str(), c.old), 0);
    }
    const mode_t was = umask(c.mask);
    EXPECT_EQ(WriteOutput(path, "new\n"), std::nullopt);
    // Restored before the assertions: a failing ASSERT_EQ leaves the test at once and would carry
    // this case's mask into later tests.
    umask(was);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.want) << std::oct << c.old << " " << c.mask;
  }
}

TEST(WriteOutputTest, KeepsTheOwnerAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to own a file as another user";
  TempTree t;
  t.File("out.prom", "old\n");
  const std::string path = t.Path("out.prom");
  // Ids other than root's 0 tell a kept owner from that of a file newly made by this process.
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  EXPECT_EQ(WriteOutput(path, "new\n"), std::nullopt);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadText(path), "new\n");
}

// What a node is: its kind, inode, device numbers and a link's target.
struct Node {
  mode_t mode = 0;
  ino_t ino = 0;
  dev_t rdev = 0;
  std::string target;
  // Compares member by member, so a node replaced by another of the same kind still differs by its
  // inode.
  bool operator==(const Node&) const = default;
};

// Uses lstat, so a link is described itself and not what it points to. A path that cannot be
// looked up gives the zero Node, and two such results compare equal.
Node NodeAt(const std::string& path) {
  Node n;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return n;
  n = {st.st_mode, st.st_ino, st.st_rdev, ""};
  char target[4096];
  // readlink adds no terminating NUL, hence the explicit length. On a node that is not a link it
  // returns -1 and the target stays empty.
  const ssize_t len = readlink(path.c_str(), target, sizeof target);
  if (len > 0) n.target.assign(target, static_cast<size_t>(len));
  return n;
}

// Every kind of node but a regular file: written into, or refused, and each
// still what it was afterwards, with nothing beside it in its directory.
TEST(WriteOutputTest, EachKindOfNodeIsWrittenIntoOrRefusedAndStaysWhatItWas) {
  TempTree t;
  t.File("target", "target\n");
  t.Link("out/link", "../target");
  // Resolves to `created` at the top of the tree; the listing of the top at the end shows that the
  // write did not make it through the link.
  t.Link("out/dangling", "../created");
  t.Dir("out/dir");
  t.Socket("out/socket");
  t.Fifo("out/fifo-read");
  t.Fifo("out/fifo");
  const bool root = geteuid() == 0;
  if (root) {
    // The kernel's null and full devices, and a loop device's numbers.
    ASSERT_EQ(mknod(t.Path("out/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(mknod(t.Path("out/full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    ASSERT_EQ(mknod(t.Path("out/block").c_str(), S_IFBLK | 0600, makedev(7, 0)), 0);
  }
  // The reader of "fifo-read", opened before the write as a collector would.
  const int reader = open(t.Path("out/fifo-read").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const std::vector<std::string> names_before = t.Names("out");
  const auto not_a_file = [&](const std::string& name) {
    return t.Path("out/" + name) + ": not a regular file, FIFO or character device";
  };
  const struct {
    std::string name;
    std::optional<std::string> error;
    bool needs_root = false;
  } cases[] = {
      {"link", t.Path("out/link") + " is a symbolic link to ../target; give the target itself"},
      {"dangling",
       t.Path("out/dangling") + " is a symbolic link to ../created; give the target itself"},
      {"dir", not_a_file("dir")},
      {"dir/", t.Path("out/dir/") + ": is a directory; name a file in it"},
      {"link/", "write " + t.Path("out/link/") + ": not a directory"},
      {"socket", not_a_file("socket")},
      {"fifo-read", std::nullopt},
      {"fifo", "write " + t.Path("out/fifo") + ": the FIFO has no reader"},
      {"null", std::nullopt, true},
      {"full", "write " + t.Path("out/full") + ": no space left on device", true},
      {"block", not_a_file("block"), true},
  };
  for (const auto& c : cases) {
    if (c.needs_root && !root) continue;
    const std::string path = t.Path("out/" + c.name);
    // For `link/` the slash makes the lookup follow the link to a regular file, so lstat fails and
    // both nodes are zero; there the error text is the real check.
    const Node before = NodeAt(path);
    EXPECT_EQ(WriteOutput(path, "new\n"), c.error) << c.name;
    EXPECT_EQ(NodeAt(path), before) << c.name;
  }
  // Zeroed and longer than the 4 bytes expected, so the text read is terminated for EXPECT_STREQ.
  char got[16] = {};
  EXPECT_EQ(read(reader, got, sizeof got), 4);
  EXPECT_STREQ(got, "new\n");
  close(reader);
  EXPECT_EQ(t.Names("out"), names_before);
  EXPECT_EQ(ReadText(t.Path("target")), "target\n");
  EXPECT_EQ(t.Names(""), (std::vector<std::string>{"out", "target"}));
  // Comes last so that the cases without devices have run by then; a failure among them still
  // counts as a failure.
  if (!root) GTEST_SKIP() << "devices not tried: mknod needs root";
}

// The temporary name adds 8 bytes to the output's: names up to the limit
// of 255 still work, their temporary name cut to fit.
TEST(WriteOutputTest, NamesUpToTheLongestWork) {
  TempTree t;
  t.Dir("out");
  // With 8 bytes added, 247 gives exactly 255 and fits uncut, 248 gives 256 and is the first to
  // need cutting, and 255 is the limit itself.
  for (const size_t length : {247u, 248u, 250u, 255u}) {
    const std::string name(length, 'n');
    const std::string path = t.Path("out/" + name);
    EXPECT_EQ(WriteOutput(path, "first\n"), std::nullopt) << length;
    // The first write makes the file and this one replaces it, so both ways are tried at each
    // length.
    EXPECT_EQ(WriteOutput(path, "second\n"), std::nullopt) << length;
    EXPECT_EQ(ReadText(path), "second\n") << length;
    EXPECT_EQ(t.Names("out"), std::vector<std::string>{name});
    unlink(path.c_str());
  }
  const std::string too_long = t.Path("out/" + std::string(256, 'n'));
  EXPECT_EQ(WriteOutput(too_long, "x\n"), "write " + too_long + ": file name too long");
}

// A full file system: the old file stays whole, and no temporary file is
// left behind.
TEST(WriteOutputTest, AFullFileSystemLeavesTheOldFileWhole) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount a small tmpfs";
  TempTree t;
  t.Dir("small");
  const std::string dir = t.Path("small");
  ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=256k"), 0) << strerror(errno);
  // Declared after `t` and `dir`, so it is destroyed before them: the unmount comes before the
  // tree's own destructor, also when an ASSERT leaves the test early, and `dir` is still alive for
  // the reference.
  const struct Unmount {
    const std::string& dir;
    ~Unmount() { EXPECT_EQ(umount2(dir.c_str(), MNT_DETACH), 0); }
  } unmount{dir};
  // Made after the mount, so that it lies in the tmpfs and not in the directory hidden beneath it.
  t.File("small/hwtemp.prom", "old\n");
  const std::string path = dir + "/hwtemp.prom";
  // 1 MiB cannot fit in 256 KiB. The 200 KiB write at the end does fit, but would not if the
  // failed attempt still held its space.
  EXPECT_EQ(WriteOutput(path, std::string(1 << 20, 'x')),
            "write " + path + ": no space left on device");
  EXPECT_EQ(ReadText(path), "old\n");
  EXPECT_EQ(t.Names("small"), std::vector<std::string>{"hwtemp.prom"});
  // And the space is free again: a small write then succeeds.
  EXPECT_EQ(WriteOutput(path, std::string(200 << 10, 'y')), std::nullopt);
}

}  // namespace
}  // namespace hwtemp_export
