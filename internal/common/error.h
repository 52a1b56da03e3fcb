// Errors as values, and the pair of a result and an error.
#ifndef HOSTINFO_INTERNAL_COMMON_ERROR_H_
#define HOSTINFO_INTERNAL_COMMON_ERROR_H_

// Every installed header that needs C++20 includes this one first, so that
// an older standard is told here rather than failing deep in a declaration.
#if !defined(__cplusplus) || __cplusplus < 202002L
#error "hostinfo needs C++20: compile with -std=c++20 (or later)"
#endif

#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace hostinfo::common {

/// A failure, described by its message text and, for a file that could not
/// be read, by what failed where. Operations return it beside their result;
/// no error is an empty `std::optional<Error>`.
class Error {
 public:
  /// The step of a file read that failed.
  enum class Step {
    kNone,  ///< not a file error (a malformed pattern, a shared error)
    kOpen,  ///< the file could not be opened
    kRead,  ///< the file was opened but could not be read to its end
  };

  /// Makes an error with the message `message` and nothing more.
  explicit Error(std::string message) : message_(std::move(message)) {}

  /// Makes the error of a file read: `step` failed on `path` with `code`,
  /// told by `message`.
  Error(std::string message, Step step, std::string path, std::error_code code)
      : message_(std::move(message)), path_(std::move(path)), code_(code), step_(step) {}

  /// Returns the message text, exactly as it is shown to the user.
  [[nodiscard]] const std::string& Message() const { return message_; }

  /// Returns the system's error, in the system category, such that
  /// `Code() == std::errc::no_such_file_or_directory` holds for a missing
  /// file; empty (false) when this is no file error.
  [[nodiscard]] std::error_code Code() const { return code_; }

  /// Returns the path of the file as the message shows it; empty when this
  /// is no file error.
  [[nodiscard]] const std::string& Path() const { return path_; }

  /// Returns the step that failed: open or read, or `kNone` when this is no
  /// file error.
  [[nodiscard]] Step FailedStep() const { return step_; }

  /// Errors are equal when all of their parts are.
  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
  std::string path_;
  std::error_code code_;
  Step step_ = Step::kNone;
};

/// The result of an operation that can fail, with its error. On failure
/// `value` holds what was gathered before it. Unpacks as
/// `auto [value, err] = ...`.
template <typename T>
struct Result {
  /// The result, complete or partial.
  T value;
  /// The failure, or nothing on success.
  std::optional<Error> err;
};

}  // namespace hostinfo::common

#endif  // HOSTINFO_INTERNAL_COMMON_ERROR_H_
