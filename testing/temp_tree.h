// A directory tree made for one test in a fresh temporary directory.
#ifndef HOSTINFO_TESTING_TEMP_TREE_H_
#define HOSTINFO_TESTING_TEMP_TREE_H_

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace hostinfo::testing {

/// Owns a new temporary directory and removes it, links unfollowed, when
/// destroyed. Paths given to its members are relative to the root; parent
/// directories are made as needed. Failures abort the test with a message.
class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  /// The absolute path of the root, without a trailing '/'.
  const std::string& root() const { return root_; }

  /// Returns root + "/" + `rel`.
  std::string Path(std::string_view rel) const;

  /// Writes `content` to the file `rel`.
  void File(std::string_view rel, std::string_view content) const;

  /// Makes the directory `rel`.
  void Dir(std::string_view rel) const;

  /// Makes `rel` a symbolic link holding `target`.
  void Link(std::string_view rel, std::string_view target) const;

  /// Makes `rel` a Unix-domain socket that nothing listens on.
  void Socket(std::string_view rel) const;

  /// Makes `rel` a FIFO.
  void Fifo(std::string_view rel) const;

  /// Returns the names in the directory `rel`, sorted.
  std::vector<std::string> Names(std::string_view rel) const;

 private:
  std::string root_;
};

/// Returns the number of threads of this process, or -1 when it cannot be
/// told.
int ThreadCount();

/// Returns the number of threads of this process once it is at most
/// `at_most`, or, failing that within two seconds, the number then: a
/// thread that has ended its work may take a moment to be gone, the more
/// so on a loaded machine.
int ThreadCountOnceAtMost(int at_most);

/// Returns the fewest of what `count()` gives over up to `runs` calls,
/// stopping at the first that gives at most `enough`: for a count that a
/// loaded machine may raise in one run, and a fault raises in every run.
template <typename Count>
long FewestOf(int runs, long enough, Count count) {
  long fewest = count();
  for (int run = 1; run < runs && fewest > enough; ++run) fewest = std::min(fewest, count());
  return fewest;
}

/// Returns the whole content of the file at `path` (empty when unreadable).
std::string ReadText(const std::string& path);

/// Makes `dir` the working directory while the object lives. Failures
/// abort the test with a message.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir);
  ~InDirectory();
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  std::string old_;
};

}  // namespace hostinfo::testing

#endif  // HOSTINFO_TESTING_TEMP_TREE_H_
