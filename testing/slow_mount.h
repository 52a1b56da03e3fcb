// A slowfs mount (testing/slowfs.c) for the length of one test.
#ifndef HOSTINFO_TESTING_SLOW_MOUNT_H_
#define HOSTINFO_TESTING_SLOW_MOUNT_H_

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>

namespace hostinfo::testing {

/// Mounts a slowfs mirror of a directory on a new directory and unmounts it
/// when destroyed.
class SlowMount {
 public:
  /// Returns why slowfs cannot be used here (it was not built, /dev/fuse is
  /// missing), or the empty text when it can.
  static std::string Unavailable();

  /// Mirrors `source` at `mount_point` (made if need be) with the slow files
  /// that `delays` lists, one "MILLISECONDS PATH [ERRNO] [uninterruptible]"
  /// a line (testing/slowfs.c tells their meaning). Failures are test
  /// failures; `ok()` tells. Destroying it ends every read in flight at once,
  /// uninterruptible ones too.
  SlowMount(const std::string& source, const std::string& mount_point, const std::string& delays);
  ~SlowMount();
  SlowMount(const SlowMount&) = delete;
  SlowMount& operator=(const SlowMount&) = delete;

  /// Returns whether the mirror is mounted.
  bool ok() const { return mounted_; }

  /// Returns the most reads that this mount has served at once (in
  /// progress together, their delays included; reads of one directory are
  /// served one at a time) since it was mounted or the count was reset, or
  /// -1, with a test failure, when that cannot be read.
  int MostReadsAtOnce() const;

  /// Starts the count of `MostReadsAtOnce` afresh, from the reads in
  /// progress. Failures are test failures.
  void ResetMostReadsAtOnce() const;

  /// Returns, by path as the delays give it, the reads from each file's
  /// start (one per pass of a reader that reads to the end) that reached
  /// the mount since it was mounted or the counts were reset, answered yet
  /// or not; files not read are missing. Failures are test failures and
  /// give an empty map.
  std::map<std::string, long> ReadCounts() const;

  /// Returns the sum of `ReadCounts`.
  long TotalReads() const;

  /// Starts every count of `ReadCounts` afresh at 0. Failures are test
  /// failures.
  void ResetReads() const;

  /// Answers at once every read of an uninterruptible file that has reached
  /// the mount (see `ReadCounts`), as though its delay had ended; later
  /// reads wait again. Failures are test failures.
  void ReleaseHangs() const;

  /// From now on every file answers as its source does, at once and without
  /// failing, as hardware that has come back; the uninterruptible reads in
  /// progress answer so at once. There is no way back. Failures are test
  /// failures.
  void Recover() const;

 private:
  /// Returns the whole text of the control file `file` (a path from the
  /// mount's root), or nothing, with a test failure, when it cannot be read.
  std::optional<std::string> ReadControl(const char* file) const;

  /// Writes to the control file `file`, which slowfs takes as an order.
  /// Failures are test failures.
  void WriteControl(const char* file) const;

  std::string mount_point_;
  std::string delays_file_;
  pid_t pid_ = -1;
  bool mounted_ = false;
};

}  // namespace hostinfo::testing

#endif  // HOSTINFO_TESTING_SLOW_MOUNT_H_
