// Where the output goes: standard output, or a file replaced atomically so
// that a collector reading it never sees half of it.
#ifndef HWTEMP_EXPORT_OUTPUT_H_
#define HWTEMP_EXPORT_OUTPUT_H_

#include <optional>
#include <string>
#include <string_view>

namespace hwtemp_export {

/// Writes `text` to standard output. Returns nothing, or the message
/// "write error: TEXT" when it could not be written.
[[nodiscard]] std::optional<std::string> WriteStandardOutput(std::string_view text);

/// Replaces the file `path` with one that holds `text`: writes a new file
/// `.NAME.XXXXXX` in the same directory (mode 0666 less the umask), flushes
/// it to the disk, and renames it over `path`. Readers see the old file or
/// the new one, whole. Returns nothing, or the message "write PATH: TEXT"
/// when a step failed; then `path` is as it was and the new file is gone.
[[nodiscard]] std::optional<std::string> ReplaceFile(const std::string& path,
                                                     std::string_view text);

}  // namespace hwtemp_export

#endif  // HWTEMP_EXPORT_OUTPUT_H_
