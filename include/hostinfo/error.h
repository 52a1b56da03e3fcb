// The names a caller of the library writes for its errors: `hostinfo::Error`
// and `hostinfo::Result`, as declared in internal/common/error.h.
#ifndef HOSTINFO_ERROR_H_
#define HOSTINFO_ERROR_H_

// Relative, so that it is found beside this header once installed.
#include "internal/common/error.h"

namespace hostinfo {

/// A failure, as a value (see `common::Error`).
using Error = common::Error;

/// A result and its error (see `common::Result`).
template <typename T>
using Result = common::Result<T>;

}  // namespace hostinfo

#endif  // HOSTINFO_ERROR_H_
