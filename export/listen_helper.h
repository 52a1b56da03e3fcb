// --listen for a hwtemp-export linked as a static PIE, which cannot load
// libmicrohttpd: served by the same program linked dynamically, run in this
// one's place.
#ifndef HWTEMP_EXPORT_LISTEN_HELPER_H_
#define HWTEMP_EXPORT_LISTEN_HELPER_H_

namespace hwtemp_export {

/// Runs the program `name` in this process's place with the arguments
/// `argv`: the one in this program's own directory (in a build tree), else
/// the one in the directory where it is installed, relative to this one's.
/// Returns only when neither could be run, having said why on standard
/// error; the exit status is then 1.
[[nodiscard]] int RunInstead(const char* name, char** argv);

}  // namespace hwtemp_export

#endif  // HWTEMP_EXPORT_LISTEN_HELPER_H_
