/*
 * Builds a real directory tree on disk for a test, and adds helpers that count threads, read files
 * and switch the working directory. The constructor makes the root, Path() puts it before each
 * relative name, and the members that create entries make missing parents first. Failures checked
 * by hand end in Fail(), which aborts the process.
 */
#include "testing/temp_tree.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace hostinfo::testing {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "TempTree: %s\n", what.c_str());
  std::abort();
}

}  // namespace

TempTree::TempTree() {
  // An empty TMPDIR counts as unset; otherwise the tree would land directly under "/".
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/hwtemp-test-XXXXXX";
  // mkdtemp overwrites the six X's in place, so tmpl then names the new directory.
  if (mkdtemp(tmpl.data()) == nullptr) Fail("mkdtemp " + tmpl);
  // Resolves symbolic links in the temporary path, so root_ matches what getcwd reports inside the
  // tree.
  root_ = fs::canonical(tmpl).string();
}

TempTree::~TempTree() {
  // With an error_code, remove_all reports failure without throwing a filesystem_error out of the
  // destructor; a failed removal is ignored.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::string TempTree::Path(std::string_view rel) const { return root_ + "/" + std::string(rel); }

void TempTree::File(std::string_view rel, std::string_view content) const {
  const fs::path p = Path(rel);
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) Fail("write " + p.string());
}

void TempTree::Dir(std::string_view rel) const { fs::create_directories(Path(rel)); }

// The target is stored as given: it need not exist, and a relative one resolves from the link's
// own directory.
void TempTree::Link(std::string_view rel, std::string_view target) const {
  const fs::path p = Path(rel);
  fs::create_directories(p.parent_path());
  fs::create_symlink(std::string(target), p);
}

void TempTree::Socket(std::string_view rel) const {
  const std::string p = Path(rel);
  fs::create_directories(fs::path(p).parent_path());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The terminating NUL must fit too: with Linux's 108-byte sun_path, 107 characters pass and 108
  // fail.
  if (p.size() >= sizeof addr.sun_path) Fail("socket path too long: " + p);
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    Fail("socket " + p);
  }
  // The name that bind made stays on disk after the close.
  close(fd);
}

void TempTree::Fifo(std::string_view rel) const {
  const std::string p = Path(rel);
  fs::create_directories(fs::path(p).parent_path());
  if (mkfifo(p.c_str(), 0644) != 0) Fail("mkfifo " + p);
}

std::vector<std::string> TempTree::Names(std::string_view rel) const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(Path(rel))) names.push_back(e.path().filename());
  // Directory iteration order is unspecified.
  std::sort(names.begin(), names.end());
  return names;
}

// Linux lists one numeric entry per thread here; skipping names that start with a dot leaves out
// "." and "..".
int ThreadCount() {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

int ThreadCountOnceAtMost(int at_most) {
  int n = ThreadCount();
  // 200 sleeps of 10 ms give the two seconds; a count of -1 ends the wait at once for any at_most
  // from 0 up.
  for (int k = 0; k < 200 && n > at_most; ++k) {
    usleep(10000);
    n = ThreadCount();
  }
  return n;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

InDirectory::InDirectory(const std::string& dir) {
  std::error_code ec;
  // Saved before the change, for the destructor to return to. The working directory belongs to the
  // whole process, so nested objects must end in reverse order.
  old_ = fs::current_path(ec).string();
  if (ec || chdir(dir.c_str()) != 0) Fail("cannot change to " + dir);
}

InDirectory::~InDirectory() {
  if (chdir(old_.c_str()) != 0) Fail("cannot change back to " + old_);
}

}  // namespace hostinfo::testing
