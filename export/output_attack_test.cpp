// The service path under attack: hwtemp-export, as root, writes a file in a
// directory that an unprivileged user can write, while that user
// (testing/node_planter.cpp, run as nobody through runuser) plants links,
// FIFOs and files of its own at the file's name and at the temporary
// names. Nothing outside the directory may change, no run may hang, and
// the file that hwtemp-export writes is never world-writable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "testing/run_program.h"
#include "testing/temp_tree.h"

namespace {

namespace fs = std::filesystem;
using hostinfo::testing::BackgroundProgram;
using hostinfo::testing::ProgramResult;
using hostinfo::testing::ReadText;
using hostinfo::testing::TempTree;
using std::chrono::steady_clock;

constexpr uid_t kNobody = 65534;

std::string Runuser() {
  for (const char* path : {"/usr/sbin/runuser", "/sbin/runuser", "/usr/bin/runuser"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return "";
}

// Each node below `root` but in `except`, by path: kind and mode, owner,
// inode, size, modification time and a link's target.
std::map<std::string, std::string> Snapshot(const std::string& root, const std::string& except) {
  std::map<std::string, std::string> nodes;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::end(it); it.increment(ec)) {
    const std::string path = it->path().string();
    if (path == except || path.rfind(except + "/", 0) == 0) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    nodes[path] = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" +
                  std::to_string(st.st_gid) + " " + std::to_string(st.st_ino) + " " +
                  std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                  std::to_string(st.st_mtim.tv_nsec) + " " + fs::read_symlink(path, ec).string();
  }
  return nodes;
}

TEST(OutputAttackTest, AWriterOfTheDirectoryChangesNothingOutsideIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the attacker as nobody";
  const std::string runuser = Runuser();
  if (runuser.empty()) GTEST_SKIP() << "not installed: runuser (Debian: util-linux)";
  TempTree t;
  ASSERT_EQ(chmod(t.root().c_str(), 0755), 0);
  // An output of about 500 KB, whose write takes long enough for the
  // attacker to find its temporary name.
  t.File("sys/class/hwmon/hwmon0/name", "acpitz\n");
  for (const char* sensor : {"temp1", "temp2", "temp3", "temp4", "temp5"}) {
    t.File(std::string("sys/class/hwmon/hwmon0/") + sensor + "_input", "27800\n");
    t.File(std::string("sys/class/hwmon/hwmon0/") + sensor + "_label",
           std::string(100 << 10, 'l') + "\n");
  }
  t.File("victim", "victim\n");
  fs::copy_file(HWTEMP_NODE_PLANTER, t.Path("node_planter"));
  ASSERT_EQ(chmod(t.Path("node_planter").c_str(), 0755), 0);
  // Writable by all and not sticky: the attacker may remove root's files.
  t.Dir("shared");
  ASSERT_EQ(chmod(t.Path("shared").c_str(), 0777), 0);
  const std::string output = t.Path("shared/hwtemp.prom");
  const auto outside = Snapshot(t.root(), t.Path("shared"));

  long written = 0, refused = 0;
  {
    BackgroundProgram planter(
        {runuser, "-u", "nobody", "--", t.Path("node_planter"), t.Path("shared"), "hwtemp.prom",
         t.Path("victim"), t.Path("ghost"), t.Path("stop"), "30"},
        t.Path("planter.log"));
    const auto end = steady_clock::now() + std::chrono::seconds(15);
    for (int i = 0; i < 400 && steady_clock::now() < end; ++i) {
      // One run in three without unnamed files, whose temporary file has
      // a name for the whole write; one through /proc for the link.
      std::vector<std::string> argv = {
          HWTEMP_EXPORT_BINARY, "--root", t.Path("sys"), "--output", output, "--timeout", "2"};
      if (i % 3 != 0) {
        argv.insert(argv.begin(), {HWTEMP_DENY_CALLS, i % 3 == 1 ? "tmpfile" : "empty-path-link"});
      }
      const ProgramResult run = hostinfo::testing::RunArgs(
          argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()));
      ASSERT_FALSE(run.timed_out) << run.err;
      ASSERT_LT(run.elapsed, std::chrono::seconds(5)) << run.err;
      ASSERT_TRUE(run.exited(0) || run.exited(1)) << run.status << " " << run.err;
      (run.exited(0) ? written : refused)++;
      // What is there now, if it is hwtemp-export's file: never writable
      // by others. Read through one descriptor, which neither follows a
      // link nor waits on a FIFO.
      const int fd = open(output.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat st {};
      char head[6] = {};
      if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && pread(fd, head, 6, 0) == 6 &&
          std::string(head, 6) == "# HELP") {
        EXPECT_EQ(st.st_mode & S_IWOTH, 0u) << std::oct << st.st_mode;
      }
      close(fd);
    }
    t.File("stop", "");
    for (int i = 0; i < 100 && planter.running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  const std::string log = ReadText(t.Path("planter.log"));
  ASSERT_EQ(log.rfind("links ", 0), 0u) << log;
  std::cout << "runs written " << written << ", refused " << refused << "; planted: " << log;
  EXPECT_GT(written, 0);
  EXPECT_GT(refused, 0);

  // Nothing outside changed, and nothing was made where the links point.
  fs::remove(t.Path("stop"));
  fs::remove(t.Path("planter.log"));
  EXPECT_EQ(Snapshot(t.root(), t.Path("shared")), outside);
  EXPECT_TRUE(ReadText(t.Path("victim")) ==
              "victim\n");  // not EXPECT_EQ: it would print the whole output
  EXPECT_FALSE(fs::exists(fs::symlink_status(t.Path("ghost"))));
  // What root left in the directory is at most the output: every other
  // node is the attacker's.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(t.Path("shared"), ec)) {
    struct stat st {};
    ASSERT_EQ(lstat(e.path().c_str(), &st), 0);
    if (e.path() != output) {
      EXPECT_EQ(st.st_uid, kNobody) << e.path();
    }
  }
}

// Without privileges (as the service runs, with no capabilities) the file
// is replaced the same way; an owner that cannot be kept becomes the
// process's.
TEST(OutputAttackTest, AnUnprivilegedProcessReplacesTheFileAsWell) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the command as nobody";
  const std::string runuser = Runuser();
  if (runuser.empty()) GTEST_SKIP() << "not installed: runuser (Debian: util-linux)";
  TempTree t;
  ASSERT_EQ(chmod(t.root().c_str(), 0755), 0);
  t.File("sys/class/hwmon/hwmon0/name", "acpitz\n");
  t.File("sys/class/hwmon/hwmon0/temp1_input", "27800\n");
  fs::copy_file(HWTEMP_EXPORT_BINARY, t.Path("hwtemp-export"));
  ASSERT_EQ(chmod(t.Path("hwtemp-export").c_str(), 0755), 0);
  t.File("out/mine.prom", "old\n");
  t.File("out/roots.prom", "old\n");
  ASSERT_EQ(chown(t.Path("out").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chown(t.Path("out/mine.prom").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chmod(t.Path("out/mine.prom").c_str(), 0640), 0);
  ASSERT_EQ(chmod(t.Path("out/roots.prom").c_str(), 0604), 0);
  for (const std::string name : {"mine.prom", "roots.prom", "new.prom"}) {
    const ProgramResult run = hostinfo::testing::RunArgs(
        runuser, {"-u", "nobody", "--", t.Path("hwtemp-export"), "--root", t.Path("sys"),
                  "--output", t.Path("out/" + name)});
    EXPECT_TRUE(run.exited(0)) << name << " " << run.status << " " << run.err;
    EXPECT_EQ(ReadText(t.Path("out/" + name)).rfind("# HELP", 0), 0u) << name;
    struct stat st {};
    ASSERT_EQ(stat(t.Path("out/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody) << name;
    if (name == "new.prom") {
      EXPECT_EQ(st.st_mode & S_IWOTH, 0u);  // the rest comes from the umask
    } else {
      EXPECT_EQ(st.st_mode & 0777, name == "mine.prom" ? 0640u : 0604u) << name;
    }
  }
  EXPECT_EQ(t.Names("out"), (std::vector<std::string>{"mine.prom", "new.prom", "roots.prom"}));
}

}  // namespace
