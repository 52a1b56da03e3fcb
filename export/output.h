// Where the output goes: standard output, a FIFO or a character device
// written directly, or a file replaced atomically so that a collector
// reading it never sees half of it. Nothing at the path is followed or
// destroyed.
#ifndef HWTEMP_EXPORT_OUTPUT_H_
#define HWTEMP_EXPORT_OUTPUT_H_

#include <optional>
#include <string>
#include <string_view>

#include "export/replace_file.h"

namespace hwtemp_export {

/// Writes `text` to standard output. Returns nothing, or the message
/// "write error: TEXT" when it could not be written.
[[nodiscard]] std::optional<std::string> WriteStandardOutput(std::string_view text);

/// `WriteStandardOutput` with the text that `write` writes.
[[nodiscard]] std::optional<std::string> WriteStandardOutput(const WriteText& write);

/// Writes `text` where `output` (the value of --output) says, by what is
/// there, never following a symbolic link at its last component:
/// - "-" and "/dev/stdout": standard output, as `WriteStandardOutput`;
/// - nothing, or a regular file: replaced atomically (see `ReplaceFile` in
///   replace_file.h for the mode and owner, and the temporary file);
/// - a FIFO or a character device: written into, opened without blocking,
///   with no temporary file;
/// - anything else: left as it is.
/// Returns nothing, or the message to give after the program's name:
/// "write OUTPUT: TEXT" when a step failed ("the FIFO has no reader" for a
/// FIFO that no process reads), "OUTPUT is a symbolic link to TARGET; give
/// the target itself", "OUTPUT: not a regular file, FIFO or character
/// device", and "OUTPUT: is a directory; name a file in it" when `output`
/// ends in '/' and names a directory.
[[nodiscard]] std::optional<std::string> WriteOutput(const std::string& output,
                                                     std::string_view text);

/// `WriteOutput` with the text that `write` writes as it is made: a file
/// is replaced only when all of it was written, and a failure is said as
/// there.
[[nodiscard]] std::optional<std::string> WriteOutput(const std::string& output,
                                                     const WriteText& write);

}  // namespace hwtemp_export

#endif  // HWTEMP_EXPORT_OUTPUT_H_
