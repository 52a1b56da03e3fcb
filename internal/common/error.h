// Errors as values, and the pair of a result and an error.
#ifndef HOSTINFO_INTERNAL_COMMON_ERROR_H_
#define HOSTINFO_INTERNAL_COMMON_ERROR_H_

#include <optional>
#include <string>
#include <utility>

namespace hostinfo::common {

/// A failure, described by its message text. Operations return it beside
/// their result; no error is an empty `std::optional<Error>`.
class Error {
 public:
  /// Makes an error with the message `message`.
  explicit Error(std::string message) : message_(std::move(message)) {}

  /// Returns the message text, exactly as it is shown to the user.
  const std::string& Message() const { return message_; }

 private:
  std::string message_;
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
