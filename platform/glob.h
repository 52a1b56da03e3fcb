// Shell-style file-name expansion over directory listings.
#ifndef HOSTINFO_PLATFORM_GLOB_H_
#define HOSTINFO_PLATFORM_GLOB_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hostinfo::platform {

/// The message of the one error an expansion reports.
inline constexpr std::string_view kBadPatternMessage = "syntax error in pattern";

/// Opens the directory `path` for listing, read-only and close-on-exec,
/// retrying interrupted calls. Returns the descriptor, or -1 with errno set
/// when it cannot be opened or is no directory.
[[nodiscard]] int OpenDir(const char* path);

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
    /// Where the name lies in the listing's bytes.
    uint32_t at;
    /// The name's first eight bytes, big-endian, zero-padded: orders most
    /// names without comparing their bytes.
    uint64_t prefix;
  };

  /// Lists the directory open on `fd`, through `fd` itself, which stays
  /// open for the caller.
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

/// The directories at a pattern's last level, and that level's element.
struct LastLevel {
  /// The directories whose entries are to be matched against `element`,
  /// cleaned, in expansion order.
  std::vector<std::string> dirs;
  /// The pattern's last element (see `Pattern`); well formed, or `dirs` is
  /// empty.
  std::string element;
  /// Whether an element was malformed and an entry was compared against it.
  bool bad_pattern = false;
};

/// Expands every element of `pattern` but the last, one directory level at
/// a time, below `base` when it is not empty (taken literally, pattern
/// characters and all) or from the pattern's own start. The levels before
/// the first element with a pattern character are used as they stand; at
/// each later level the directory is listed, its entries sorted in byte
/// order and matched, and matches joined onto the directory path.
/// Directories are followed through symbolic links; one that cannot be
/// opened or is not a directory contributes nothing. A malformed element is
/// reported as soon as any entry is compared against it (at the last level
/// too). A pattern with no pattern character has no level to list: it gives
/// nothing.
[[nodiscard]] LastLevel ExpandToLastLevel(std::string_view base, std::string_view pattern);

}  // namespace hostinfo::platform

#endif  // HOSTINFO_PLATFORM_GLOB_H_
