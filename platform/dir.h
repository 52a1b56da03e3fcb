// Directories: an owned descriptor, opening a directory, and its sorted
// listing.
#ifndef HOSTINFO_PLATFORM_DIR_H_
#define HOSTINFO_PLATFORM_DIR_H_

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace hostinfo::platform {

/// Owns one file descriptor, or none, and closes it when destroyed or
/// reset. Movable, not copyable.
class UniqueFd {
 public:
  /// Owns nothing.
  UniqueFd() = default;
  /// Owns `fd`; a negative `fd` is none.
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  /// Takes over what `other` owns.
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  /// Closes what this owns and takes over what `other` owns.
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  /// Returns the descriptor, or -1 when none is owned.
  [[nodiscard]] int get() const { return fd_; }
  /// Returns whether a descriptor is owned.
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  /// Gives the descriptor up without closing it; returns it (or -1).
  [[nodiscard]] int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  /// Closes the descriptor owned, if any, and owns `fd` instead.
  void reset(int fd = -1) {
    // syscall(2), not close(3): see read_file.cpp. Inline: a scan closes
    // three files for each attribute file.
    if (fd_ >= 0) syscall(SYS_close, fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

/// Opens the directory `path` for listing, read-only and close-on-exec,
/// retrying interrupted calls. Returns the descriptor, or none with errno
/// set when it cannot be opened or is no directory.
[[nodiscard]] UniqueFd OpenDir(const char* path);

/// The entries of one directory but "." and "..", sorted in byte order (a
/// name that is a prefix of another first), with the types the listing
/// gave them. A listing that fails part of the way holds what it listed.
class Listing {
 public:
  /// One directory entry.
  struct Entry {
    /// The entry's name, a view into the listing, followed there by a NUL.
    std::string_view name;
    /// Its type as the listing gave it: DT_REG, DT_LNK, DT_UNKNOWN, ...
    unsigned char type;

   private:
    friend class Listing;
    // Where the name lies in the listing's bytes.
    uint32_t at_;
    // The name's first eight bytes, big-endian, zero-padded: orders most
    // names without comparing their bytes.
    uint64_t prefix_;
  };

  /// Lists the directory open on `fd`, through `fd` itself, which stays
  /// open for the caller; nothing for a negative `fd`.
  [[nodiscard]] static Listing Of(int fd);

  Listing(Listing&&) = default;
  Listing& operator=(Listing&&) = default;
  /// Not copyable: the entries are views into the listing's own bytes.
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;

  /// The entries, sorted by name.
  const std::vector<Entry>& entries() const { return entries_; }

  /// Returns the type of the entry `name`, or -1 when it is not listed.
  int TypeOf(std::string_view name) const;

 private:
  Listing() = default;

  // The names' bytes: a vector, whose block a move hands on unchanged, so
  // that the views stay valid.
  std::vector<char> bytes_;
  std::vector<Entry> entries_;
};

}  // namespace hostinfo::platform

#endif  // HOSTINFO_PLATFORM_DIR_H_
