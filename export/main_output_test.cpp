// End-to-end tests of --output: the built hwtemp-export on each kind of
// node, stopped by a signal in the middle of a write, and with the calls
// for unnamed files failing as on other machines (testing/deny_calls.c).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/run_program.h"
#include "testing/temp_tree.h"

namespace {

namespace fs = std::filesystem;
using hostinfo::testing::ProgramResult;
using hostinfo::testing::ReadText;
using hostinfo::testing::TempTree;
using std::chrono::steady_clock;

// What deny_calls makes fail: nothing; O_TMPFILE (the temporary file then
// has a name from the start); linkat(2) with AT_EMPTY_PATH (the unnamed file
// is linked through /proc).
const char* const kNone = "";
const char* const kTmpfile = "tmpfile";
const char* const kEmptyPathLink = "empty-path-link";

// The command line of hwtemp-export with `args`, with `deny` failing.
std::vector<std::string> ExportArgv(const std::vector<std::string>& args, const std::string& deny) {
  std::vector<std::string> argv;
  if (!deny.empty()) argv = {HWTEMP_DENY_CALLS, deny};
  argv.push_back(HWTEMP_EXPORT_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

ProgramResult Export(const std::vector<std::string>& args, const std::string& deny = kNone) {
  hostinfo::testing::ProgramOptions o;
  o.argv = ExportArgv(args, deny);
  o.env = {{"HOST_SYS", std::nullopt}};
  o.timeout = std::chrono::seconds(30);
  return hostinfo::testing::RunProgram(o);
}

// Why deny_calls cannot run here, or the empty text.
std::string NoFilter() {
  const ProgramResult run = hostinfo::testing::RunArgs(HWTEMP_DENY_CALLS, {kTmpfile, "/bin/true"});
  return run.exited(0) ? "" : "deny_calls: " + run.err;
}

// One chip, one reading, no error.
void OneChip(const TempTree& t) {
  t.File("sys/class/hwmon/hwmon0/name", "acpitz\n");
  t.File("sys/class/hwmon/hwmon0/temp1_input", "27800\n");
}

// What a node is: its kind and inode, and a link's target.
std::string NodeAt(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "none";
  std::error_code ec;
  return std::to_string(st.st_mode) + " " + std::to_string(st.st_ino) + " " +
         fs::read_symlink(path, ec).string();
}

TEST(ExportOutputTest, EachKindOfNodeSaysWhatWasDoneAndStaysWhatItWas) {
  TempTree t;
  OneChip(t);
  t.File("target", "target\n");
  t.Link("out/link", "../target");
  t.Link("out/dangling", "../created");
  t.Dir("out/dir");
  t.Fifo("out/fifo");
  const std::string p = t.Path("out/");
  const struct {
    std::string output;
    int status;
    std::string err;
  } cases[] = {
      {"-", 0, ""},
      {"/dev/stdout", 0, ""},
      {p + "link", 1, p + "link is a symbolic link to ../target; give the target itself"},
      {p + "dangling", 1, p + "dangling is a symbolic link to ../created; give the target itself"},
      {p + "dir", 1, p + "dir: not a regular file, FIFO or character device"},
      {p + "dir/", 1, p + "dir/: is a directory; name a file in it"},
      {p + "fifo", 1, "write " + p + "fifo: the FIFO has no reader"},
  };
  const std::vector<std::string> names = t.Names("out");
  for (const auto& c : cases) {
    const std::string before = NodeAt(c.output);
    const ProgramResult run = Export({"--root", t.Path("sys"), "--output", c.output});
    EXPECT_TRUE(run.exited(c.status)) << c.output << " " << run.status;
    EXPECT_EQ(run.err, c.err.empty() ? "" : "hwtemp-export: " + c.err + "\n") << c.output;
    const bool written = run.out.find("hwtemp_temp_celsius{chip=\"acpitz\"") != std::string::npos;
    EXPECT_EQ(written, c.status == 0) << c.output;
    EXPECT_EQ(NodeAt(c.output), before) << c.output;
  }
  EXPECT_EQ(t.Names("out"), names);
  EXPECT_EQ(ReadText(t.Path("target")), "target\n");
  EXPECT_EQ(t.Names(""), (std::vector<std::string>{"out", "sys", "target"}));
}

// Without unnamed files the replacement is made through a named file from
// the start, and without AT_EMPTY_PATH the unnamed file is linked through
// /proc: the same file comes of it, and nothing is left beside it.
TEST(ExportOutputTest, WithoutUnnamedFilesOrTheirEmptyPathLinkTheFileIsReplacedTheSame) {
  if (const std::string why = NoFilter(); !why.empty()) GTEST_SKIP() << why;
  TempTree t;
  OneChip(t);
  const std::string longest(255, 'n');
  for (const char* deny : {kTmpfile, kEmptyPathLink}) {
    for (const std::string& name : {std::string("hwtemp.prom"), longest}) {
      t.File("out/" + name, "old\n");
      ASSERT_EQ(chmod(t.Path("out/" + name).c_str(), 0604), 0);
      const ProgramResult run =
          Export({"--root", t.Path("sys"), "--output", t.Path("out/" + name)}, deny);
      EXPECT_TRUE(run.exited(0)) << run.status << run.err;
      EXPECT_NE(ReadText(t.Path("out/" + name)).find("hwtemp_temp_celsius{chip=\"acpitz\""),
                std::string::npos);
      struct stat st {};
      ASSERT_EQ(stat(t.Path("out/" + name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0604u);
      EXPECT_EQ(t.Names("out"), std::vector<std::string>{name});
      fs::remove(t.Path("out/" + name));
    }
  }
}

TEST(ExportOutputTest, AFullFileSystemLeavesTheOldFileWholeWithOrWithoutUnnamedFiles) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount a small tmpfs";
  // Each output is about 200 KB, more than its file system holds: one of
  // two lines of 100 KB, which fails in its first write; and one of 2,000
  // short lines, written in pieces, of which the first ones fit.
  const struct {
    const char* shape;
    int sensors;
    size_t label_bytes;
    const char* size;
  } cases[] = {{"long labels", 2, 100 << 10, "size=64k"}, {"many lines", 2000, 8, "size=128k"}};
  for (const auto& c : cases) {
    TempTree t;
    OneChip(t);
    for (int i = 1; i <= c.sensors; ++i) {
      const std::string sensor = "sys/class/hwmon/hwmon0/temp" + std::to_string(i);
      t.File(sensor + "_label", std::string(c.label_bytes, 'l') + "\n");
      t.File(sensor + "_input", "1000\n");
    }
    t.Dir("small");
    const std::string dir = t.Path("small");
    ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", 0, c.size), 0) << strerror(errno);
    const struct Unmount {
      const std::string& dir;
      ~Unmount() { EXPECT_EQ(umount2(dir.c_str(), MNT_DETACH), 0); }
    } unmount{dir};
    t.File("small/hwtemp.prom", "old\n");
    const bool filter = NoFilter().empty();
    for (const char* deny : {kNone, kTmpfile, kEmptyPathLink}) {
      if (*deny != '\0' && !filter) continue;
      const ProgramResult run =
          Export({"--root", t.Path("sys"), "--output", dir + "/hwtemp.prom"}, deny);
      EXPECT_TRUE(run.exited(1)) << c.shape << " " << deny << " " << run.status;
      EXPECT_EQ(run.err, "hwtemp-export: write " + dir + "/hwtemp.prom: no space left on device\n")
          << c.shape;
      EXPECT_EQ(ReadText(dir + "/hwtemp.prom"), "old\n") << c.shape;
      EXPECT_EQ(t.Names("small"), std::vector<std::string>{"hwtemp.prom"}) << c.shape;
    }
    if (!filter) GTEST_SKIP() << "only as it is: " << NoFilter();
  }
}

// Twenty sensors with labels of 500 KB: an output of about 10 MB, whose
// write and flush last long enough to be caught in the middle.
void BigChip(const TempTree& t) {
  const std::string chip = "sys/class/hwmon/hwmon0/";
  t.File(chip + "name", "big\n");
  const std::string label(500 << 10, 'l');
  for (int i = 1; i <= 20; ++i) {
    t.File(chip + "temp" + std::to_string(i) + "_label", label + "\n");
    t.File(chip + "temp" + std::to_string(i) + "_input", "1000\n");
  }
}

pid_t Spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  }
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Whether `pid` is in the middle of writing into `dir`: a temporary name
// is there, or an unnamed file of `dir` is among its descriptors.
bool Writing(pid_t pid, const std::string& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().filename().string().rfind(".hwtemp.prom.", 0) == 0) return true;
  }
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = fs::read_symlink(e.path(), ec).string();
    if (target.rfind(dir + "/#", 0) == 0) return true;
  }
  return false;
}

// SIGTERM and SIGINT in the middle of a write remove what it made; so does
// the end of the process for an unnamed file, even by SIGKILL. Only a
// named file is left by SIGKILL. Either way the old file stays whole.
TEST(ExportOutputTest, ASignalInTheMiddleOfAWriteLeavesTheOldFileWhole) {
  TempTree t;
  BigChip(t);
  const bool filter = NoFilter().empty();
  const struct {
    int sig;
    const char* deny;
    size_t left;  // temporary files left
  } cases[] = {
      {SIGTERM, kNone, 0},          {SIGINT, kNone, 0},    {SIGKILL, kNone, 0},
      {SIGTERM, kTmpfile, 0},       {SIGINT, kTmpfile, 0}, {SIGKILL, kTmpfile, 1},
      {SIGKILL, kEmptyPathLink, 0},
  };
  const std::string dir = t.Path("out");
  for (const auto& c : cases) {
    if (*c.deny != '\0' && !filter) continue;
    const std::string what = std::string(strsignal(c.sig)) + " " + c.deny;
    fs::remove_all(dir);
    t.File("out/hwtemp.prom", "old\n");
    // A few tries: a run may end before it is seen writing.
    bool caught = false;
    for (int i = 0; i < 5 && !caught; ++i) {
      const pid_t pid =
          Spawn(ExportArgv({"--root", t.Path("sys"), "--output", dir + "/hwtemp.prom"}, c.deny));
      ASSERT_GT(pid, 0);
      const auto give_up = steady_clock::now() + std::chrono::seconds(20);
      int status = 0;
      while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Writing(pid, dir) || steady_clock::now() > give_up) {
          caught = !(steady_clock::now() > give_up);
          kill(pid, c.sig);
          waitpid(pid, &status, 0);
          break;
        }
      }
      if (!caught) continue;
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << what << " " << status;
    }
    ASSERT_TRUE(caught) << what << ": never seen writing";
    // The old file, or, when the signal came only after the rename on a
    // loaded machine, the new one whole: never a part of either.
    const std::string now = ReadText(dir + "/hwtemp.prom");
    const bool whole_new = now.starts_with("# HELP hwtemp_temp_celsius ") &&
                           now.find("\nhwtemp_scan_errors 0\n") != std::string::npos &&
                           now.ends_with(",model=\"\",firmware=\"\"} 1\n");
    EXPECT_TRUE(now == "old\n" || whole_new) << what << ": " << now.substr(0, 200);
    EXPECT_EQ(t.Names("out").size(), 1 + c.left) << what;
  }
  if (!filter) GTEST_SKIP() << "only as it is: " << NoFilter();
}

}  // namespace
