// hwtemp-export's command line: what to read, in which format, and where to.
#ifndef HWTEMP_EXPORT_OPTIONS_H_
#define HWTEMP_EXPORT_OPTIONS_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "export/listen_address.h"
#include "host/sensor_kind.h"

namespace hwtemp_export {

/// The most seconds a timeout or an interval may be: a day, far past any
/// collector's interval, and short of any overflow of the clock's deadline.
inline constexpr double kMaxSeconds = 86400;

/// Returns whether `text` is a number of seconds above 0 (or 0, where
/// `zero_allowed`) and at most `kMaxSeconds`, in the C locale's decimal
/// notation whatever the locale ("5", "0.25", "+1", "1e-3"; no hexadecimal,
/// infinity, NaN or white space), and then sets `*seconds` to it: the rule
/// of every option and variable that gives seconds.
[[nodiscard]] bool ParseSeconds(std::string_view text, double* seconds, bool zero_allowed = false);

/// The output formats.
enum class Format {
  kPrometheus,  ///< the Prometheus text exposition format
  kJson,        ///< one JSON document
  kCollectd,    ///< PUTVAL lines for collectd's exec plugin
};

/// What one run does, as the command line says.
struct Options {
  /// The sysfs root of `--root`, taken literally; none: `HOST_SYS` read as
  /// `hwtemp` reads it, as a search pattern, and `/sys` when it is unset or
  /// empty.
  std::optional<std::string> root;
  /// The output format.
  Format format = Format::kPrometheus;
  /// The file to replace with the output; standard output when none.
  std::optional<std::string> output;
  /// How long the scan may take, in seconds.
  double timeout_seconds = 5;
  /// The classes of sensor to read (`--classes`); empty: every class.
  std::vector<hostinfo::host::SensorClass> classes;
  /// The attributes to read within those classes; empty: every attribute.
  std::vector<std::string> attributes;
  /// Patterns of chips to read, and of chips to leave out.
  std::vector<std::string> include_chips, exclude_chips;
  /// Whether chips whose device is runtime-suspended are read, waking it;
  /// by default they are told as asleep (`--read-suspended`).
  bool read_suspended = false;
  /// Whether what each chip is and the host's names are read and given
  /// (`hostinfo::host::SensorOptions::Identity`); `--no-identity` turns it
  /// off.
  bool identity = true;
  /// Whether the thermal zones and cooling devices of `class/thermal` are
  /// read and given (`hostinfo::host::SensorOptions::ThermalZones`);
  /// `--no-thermal-zones` turns it off.
  bool thermal_zones = true;
  /// Where to serve the readings over HTTP, read at each scrape; none: read
  /// once (or every `interval_seconds`) and write.
  std::optional<ListenAddress> listen;
  /// What to take off a scraper's timeout (its
  /// X-Prometheus-Scrape-Timeout-Seconds) for the read's deadline, in
  /// seconds, for the answer to get back in time.
  double scrape_timeout_offset_seconds = 0.5;
  /// Read and write again every this many seconds, until stopped; none:
  /// once. With the collectd format, COLLECTD_INTERVAL gives it when unset.
  std::optional<double> interval_seconds;
};

/// What the command line asks for.
struct ParsedArguments {
  /// What to do.
  enum class Action {
    kRun,         ///< read and write as `options` says
    kHelp,        ///< print the help text
    kVersion,     ///< print the version
    kUsageError,  ///< say `error` and fail
  };
  /// What to do.
  Action action = Action::kRun;
  /// The options, for `kRun`.
  Options options;
  /// What is wrong with the command line, for `kUsageError`.
  std::string error;
};

/// Parses the arguments after the program's name. Each option's value
/// follows it as the next argument or after `=` (`--root=/host/sys`), and is
/// never empty. The first `--help` (or `-h`) or `--version` decides, unless
/// an error comes before it; for options given twice the last one counts,
/// and `--classes`, `--attributes`, `--include-chips` and `--exclude-chips`
/// add to what came before. Classes are the kind table's (host/sensor_kind.h:
/// `temp`, `fan`, ...), attributes must be known to the table for one of
/// the classes read (see `IsKnownAttribute`), wherever `--classes` stands,
/// and chip patterns well formed and at most 1 KiB; names are
/// case-sensitive.
[[nodiscard]] ParsedArguments ParseArguments(std::span<const std::string_view> args);

/// The help text, ending in a line feed: the options, then the classes and
/// the Prometheus families, from the kind table.
[[nodiscard]] std::string_view HelpText();

}  // namespace hwtemp_export

#endif  // HWTEMP_EXPORT_OPTIONS_H_
