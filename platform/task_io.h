// The one seam between a task and the world: the files it reads and the
// runner it runs under.
#ifndef HOSTINFO_PLATFORM_TASK_IO_H_
#define HOSTINFO_PLATFORM_TASK_IO_H_

#include <optional>
#include <string>
#include <string_view>

#include "platform/dir.h"
#include "platform/read_file.h"

namespace hostinfo::platform {

/// What a task reads through and hears from its runner. The base class is
/// the real file system outside any run: every file call goes to the
/// kernel, no task is ever cut, and every task runs alone. A runner hands
/// each task a form of its own that answers the runner's calls and passes
/// the file calls on; tests pass on a fake form whose files are slow, hang
/// until released, or fail with a chosen error number.
class TaskIo {
 public:
  TaskIo() = default;
  virtual ~TaskIo() = default;
  TaskIo(const TaskIo&) = delete;
  TaskIo& operator=(const TaskIo&) = delete;

  /// Opens the directory `path` for listing, as `platform::OpenDir` does;
  /// none, with errno set, when it cannot be opened or is none.
  [[nodiscard]] virtual UniqueFd OpenDir(const char* path);

  /// Lists the directory `path`, open on `fd`, as `Listing::Of(fd)` does.
  [[nodiscard]] virtual Listing List(std::string_view path, int fd);

  /// Reads the file `name` of the directory `dir`, open on `dir_fd`, as
  /// `ReadFileAt(dir_fd, name, out)` does; with `dir_fd` AT_FDCWD, `name`
  /// is the whole path and `dir` its directory part. `name` is a C string.
  [[nodiscard]] virtual ReadStatus Read(std::string_view dir, int dir_fd, const char* name,
                                        FileBuffer* out);

  /// Opens the file at `path` to be kept and read again with `ReadAgain`:
  /// read-only, close-on-exec and non-blocking (a FIFO cannot hold a read).
  /// None, with errno set, when it cannot be opened.
  [[nodiscard]] virtual UniqueFd OpenToKeep(const char* path);

  /// Reads the file at `path`, open on `fd` (from `OpenToKeep`), again
  /// from its start, as `ReadAgainAt(fd, out)` does.
  [[nodiscard]] virtual ReadStatus ReadAgain(std::string_view path, int fd, FileBuffer* out);

  /// Returns `path` resolved as realpath(3) does, or the empty text when it
  /// cannot be.
  [[nodiscard]] virtual std::string Resolve(const std::string& path);

  /// Returns the text of the link `path`, as readlink(2) gives it, in one
  /// call; none, with errno set, when it is no link (EINVAL) or cannot be
  /// read.
  [[nodiscard]] virtual std::optional<std::string> ReadLink(const std::string& path);

  /// Marks the start of reads that may block on a device (drivers serve one
  /// read of a device at a time), up to `EndBlocking`; `item` names what is
  /// read. Returns false when no read may start: the task is cut (see
  /// `Cut`), or the runner's owner refuses it; `EndBlocking` is then not
  /// called.
  [[nodiscard]] virtual bool BeginBlocking(std::string_view item);

  /// Ends what `BeginBlocking` marked.
  virtual void EndBlocking() {}

  /// Names `item` as the read now in flight, within what `BeginBlocking`
  /// marked: a few instructions, unless the form keeps what is in flight.
  void Reading(std::string_view item) {
    if (names_reads_) NameRead(item);
  }

  /// Returns whether the task is to start no new reads: an earlier task
  /// ended the run, or the run was cut short. Its result is then dropped.
  [[nodiscard]] virtual bool Cut() { return false; }

  /// Ends the run after this task: later tasks start no new reads and their
  /// results are dropped.
  virtual void EndRunAfterThisTask() {}

  /// Returns whether no other thread of the run may be holding
  /// descriptors: a task that runs out of them while this is false may
  /// succeed when run again alone.
  [[nodiscard]] virtual bool RunsAlone() { return true; }

  /// Returns whether the file calls go to the kernel as the base class
  /// makes them, so that a caller on a hot path may make them itself.
  [[nodiscard]] bool Direct() const { return direct_; }

 protected:
  /// For forms whose file calls do what `inner`'s do, or something else
  /// when `inner` is null.
  void FilesAs(const TaskIo* inner) { direct_ = inner != nullptr && inner->direct_; }
  /// For forms that keep the read in flight: `Reading` calls `NameRead`.
  void NamesReads() { names_reads_ = true; }
  /// See `NamesReads`.
  virtual void NameRead(std::string_view /*item*/) {}

 private:
  bool direct_ = true;
  bool names_reads_ = false;
};

/// Calls `EndBlocking` when destroyed, however the scope is left: for a
/// `BeginBlocking` that returned true.
class EndBlockingAtExit {
 public:
  /// Ends `io`'s blocking reads at the end of the scope.
  explicit EndBlockingAtExit(TaskIo& io) : io_(io) {}
  ~EndBlockingAtExit() { io_.EndBlocking(); }
  EndBlockingAtExit(const EndBlockingAtExit&) = delete;
  EndBlockingAtExit& operator=(const EndBlockingAtExit&) = delete;

 private:
  TaskIo& io_;
};

/// The real file system outside any run, shared by every caller.
[[nodiscard]] TaskIo& RealTaskIo();

/// Passes every call on to another `TaskIo`: the base of forms that change
/// a few calls only.
class ForwardingTaskIo : public TaskIo {
 public:
  /// Passes the calls on to `*inner`, which must outlive this.
  explicit ForwardingTaskIo(TaskIo* inner) { ForwardTo(inner); }

  UniqueFd OpenDir(const char* path) override { return inner_->OpenDir(path); }
  Listing List(std::string_view path, int fd) override { return inner_->List(path, fd); }
  ReadStatus Read(std::string_view dir, int dir_fd, const char* name, FileBuffer* out) override {
    return inner_->Read(dir, dir_fd, name, out);
  }
  UniqueFd OpenToKeep(const char* path) override { return inner_->OpenToKeep(path); }
  ReadStatus ReadAgain(std::string_view path, int fd, FileBuffer* out) override {
    return inner_->ReadAgain(path, fd, out);
  }
  std::string Resolve(const std::string& path) override { return inner_->Resolve(path); }
  std::optional<std::string> ReadLink(const std::string& path) override {
    return inner_->ReadLink(path);
  }
  bool BeginBlocking(std::string_view item) override { return inner_->BeginBlocking(item); }
  void EndBlocking() override { inner_->EndBlocking(); }
  bool Cut() override { return inner_->Cut(); }
  void EndRunAfterThisTask() override { inner_->EndRunAfterThisTask(); }
  bool RunsAlone() override { return inner_->RunsAlone(); }

 protected:
  /// Passes nothing on until `ForwardTo`.
  ForwardingTaskIo() = default;
  /// Passes the calls on to `*inner` from here on.
  void ForwardTo(TaskIo* inner) {
    inner_ = inner;
    FilesAs(inner);
  }
  /// The form the calls go on to.
  TaskIo& inner() const { return *inner_; }

 private:
  TaskIo* inner_ = nullptr;
};

}  // namespace hostinfo::platform

#endif  // HOSTINFO_PLATFORM_TASK_IO_H_
