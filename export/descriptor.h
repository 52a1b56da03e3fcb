// An owned file descriptor for hwtemp-export, which uses the library's
// installed headers alone.
#ifndef HWTEMP_EXPORT_DESCRIPTOR_H_
#define HWTEMP_EXPORT_DESCRIPTOR_H_

#include <unistd.h>

namespace hwtemp_export {

/// Owns one file descriptor, or none (a negative one), and closes it when
/// destroyed. Neither copied nor moved.
class Descriptor {
 public:
  /// Owns `fd`.
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  /// Returns the descriptor, negative when none is owned.
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace hwtemp_export

#endif  // HWTEMP_EXPORT_DESCRIPTOR_H_
