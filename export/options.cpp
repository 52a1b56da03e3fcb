#include "export/options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "export/attribute_kind.h"
#include "export/number.h"
#include "export/prometheus.h"
#include "host/root_problem.h"
#include "platform/match.h"

namespace hwtemp_export {
namespace {

// Past any real chip name's pattern, and short of a pattern whose matching
// against a long `name` file costs more than a scan.
constexpr size_t kMaxPatternBytes = 1024;

// Leaves *format as it was when the text is unknown. The comparison is exact, so "JSON" is
// refused.
bool ParseFormat(std::string_view text, Format* format) {
  if (text == "prometheus") {
    *format = Format::kPrometheus;
  } else if (text == "json") {
    *format = Format::kJson;
  } else if (text == "collectd") {
    *format = Format::kCollectd;
  } else {
    return false;
  }
  return true;
}

// What the long-running options cannot go with; empty when they go.
std::string LongRunningConflict(const Options& o) {
  // Only the first conflict in this order is told, even when several hold.
  if (o.listen && o.output) return "--listen serves the readings: it takes no --output";
  if (o.listen && o.format != Format::kPrometheus) {
    return "--listen serves the prometheus format only";
  }
  if (o.listen && o.interval_seconds)
    return "--listen reads at each scrape: it takes no --interval";
  return {};
}

using hostinfo::host::SensorClass;

// The classes of `classes`, each once, in the table's order; every class
// when it is empty.
std::vector<SensorClass> Distinct(const std::vector<SensorClass>& classes) {
  std::vector<SensorClass> distinct;
  for (const hostinfo::host::ClassKind& c : hostinfo::host::Classes()) {
    if (HoldsClass(classes, c.cls)) distinct.push_back(c.cls);
  }
  return distinct;
}

// The classes' names, as a usage error lists them.
std::string ClassNames() {
  std::string names = "those are ";
  for (const hostinfo::host::ClassKind& c : hostinfo::host::Classes()) {
    if (c.cls != hostinfo::host::Classes().front().cls) names.append(", ");
    names.append(c.prefix);
  }
  return names;
}

// Why `name` is no attribute of `classes`, which lists those that are.
std::string NoAttribute(std::string_view name, const std::vector<SensorClass>& classes) {
  const std::vector<SensorClass> distinct = Distinct(classes);
  std::string why = "'";
  why.append(name).append("' is no ");
  if (distinct.size() == 1) {
    for (const char c : hostinfo::host::ClassOf(distinct[0]).quantity) {
      why.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    why.append(" attribute");
  } else if (distinct.size() == hostinfo::host::Classes().size()) {
    why.append("attribute of any class");
  } else {
    why.append("attribute of ");
    for (size_t i = 0; i < distinct.size(); ++i) {
      if (i > 0) why.append(i + 1 == distinct.size() ? " or " : ", ");
      why.append(hostinfo::host::ClassOf(distinct[i]).prefix);
    }
  }
  return why.append(" (those are ").append(KnownAttributes(classes)).append(")");
}

// What is wrong with a value, if anything.
using Why = std::optional<std::string>;

// Takes each comma-separated item of `list` by `add`, which says what is
// wrong with one; returns what is wrong with them, if anything. `what`
// names an item.
template <typename Add>
Why AddItems(std::string_view list, std::string_view what, Add add) {
  const std::string whole(list);
  while (true) {
    const size_t comma = list.find(',');
    const std::string_view item = list.substr(0, comma);
    if (item.empty()) return "an empty " + std::string(what) + " in '" + whole + "'";
    if (Why why = add(item)) return why;
    if (comma == std::string_view::npos) return std::nullopt;
    list.remove_prefix(comma + 1);
  }
}

// Starts from a fresh result, so options half filled before the mistake never reach the caller.
ParsedArguments UsageError(std::string error) {
  ParsedArguments parsed;
  parsed.action = ParsedArguments::Action::kUsageError;
  parsed.error = std::move(error);
  return parsed;
}

}  // namespace

bool ParseSeconds(std::string_view text, double* seconds, bool zero_allowed) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string_view::npos) {
    return false;
  }
  const char* end = text.data() + text.size();
  double v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), end, v, std::chars_format::general);
  if (ec != std::errc() || ptr != end || !std::isfinite(v) ||
      !(v > 0 || (zero_allowed && v == 0)) || v > kMaxSeconds) {
    return false;
  }
  *seconds = v;
  return true;
}

ParsedArguments ParseArguments(std::span<const std::string_view> args) {
  ParsedArguments parsed;
  Options& o = parsed.options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h" || arg == "--version") {
      parsed.action =
          arg == "--version" ? ParsedArguments::Action::kVersion : ParsedArguments::Action::kHelp;
      return parsed;
    }
    if (arg.substr(0, 2) != "--" || arg.size() == 2) {
      return UsageError("unexpected argument '" + std::string(arg) + "'");
    }
    const size_t eq = arg.find('=');
    const std::string_view name = arg.substr(0, eq);
    if (name == "--help" || name == "--version") {
      return UsageError("option '" + std::string(name) + "' takes no value");
    }
    std::string_view value;
    if (eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
    } else if (name == "--root" || name == "--format" || name == "--output" ||
               name == "--timeout" || name == "--classes" || name == "--attributes" ||
               name == "--include-chips" || name == "--exclude-chips" || name == "--listen" ||
               name == "--scrape-timeout-offset" || name == "--interval") {
      if (i + 1 == args.size()) {
        return UsageError("option '" + std::string(name) + "' needs a value");
      }
      value = args[++i];
    }
    const auto bad_value = [&](std::string_view why) {
      return UsageError("option '" + std::string(name) + "': " + std::string(why) + " '" +
                        std::string(value) + "'");
    };
    if (name == "--root" || name == "--output") {
      if (value.empty()) return bad_value("not a path:");
      (name == "--root" ? o.root.emplace() : o.output.emplace()) = value;
    } else if (name == "--format") {
      if (!ParseFormat(value, &o.format)) return bad_value("not prometheus, json or collectd:");
    } else if (name == "--timeout") {
      if (!ParseSeconds(value, &o.timeout_seconds)) {
        return bad_value("not a number of seconds above 0 and at most 86400:");
      }
    } else if (name == "--classes") {
      const auto why = AddItems(value, "class", [&](std::string_view item) -> Why {
        const std::optional<SensorClass> c = hostinfo::host::ClassNamed(item);
        if (!c) {
          std::string why = "'";
          return why.append(item).append("' is no class (").append(ClassNames()).append(")");
        }
        o.classes.push_back(*c);
        return std::nullopt;
      });
      if (why) return UsageError("option '--classes': " + *why);
    } else if (name == "--attributes") {
      // Known for the classes so far, here; for those of the whole line, below.
      const auto why = AddItems(value, "attribute", [&](std::string_view item) -> Why {
        if (!IsKnownAttribute(item, o.classes)) return NoAttribute(item, o.classes);
        o.attributes.emplace_back(item);
        return std::nullopt;
      });
      if (why) return UsageError("option '--attributes': " + *why);
    } else if (name == "--include-chips" || name == "--exclude-chips") {
      if (value.empty()) return bad_value("an empty pattern:");
      if (value.size() > kMaxPatternBytes) {  // too long to quote, too
        return UsageError("option '" + std::string(name) + "': a pattern of more than " +
                          std::to_string(kMaxPatternBytes) + " bytes");
      }
      if (!hostinfo::platform::Pattern(value).ok()) {
        return bad_value(hostinfo::host::BadPattern() + ":");
      }
      (name == "--include-chips" ? o.include_chips : o.exclude_chips).emplace_back(value);
    } else if (name == "--read-suspended" || name == "--no-identity" ||
               name == "--no-thermal-zones") {
      if (eq != std::string_view::npos) {
        return UsageError("option '" + std::string(name) + "' takes no value");
      }
      // --read-suspended turns its reads on; the other two turn theirs off.
      bool& flag = name == "--read-suspended" ? o.read_suspended
                   : name == "--no-identity"  ? o.identity
                                              : o.thermal_zones;
      flag = name == "--read-suspended";
    } else if (name == "--listen") {
      o.listen = ParseListenAddress(value);
      if (!o.listen) return bad_value("not [ADDRESS]:PORT with a numeric address:");
    } else if (name == "--scrape-timeout-offset") {
      if (!ParseSeconds(value, &o.scrape_timeout_offset_seconds, true)) {
        return bad_value("not a number of seconds from 0 to 86400:");
      }
    } else if (name == "--interval") {
      if (!ParseSeconds(value, &o.interval_seconds.emplace())) {
        return bad_value("not a number of seconds above 0 and at most 86400:");
      }
    } else {
      return UsageError("unknown option '" + std::string(name) + "'");
    }
  }
  for (const std::string& a : o.attributes) {
    if (!IsKnownAttribute(a, o.classes)) {
      return UsageError("option '--attributes': " + NoAttribute(a, o.classes));
    }
  }
  if (std::string conflict = LongRunningConflict(o); !conflict.empty()) {
    return UsageError(std::move(conflict));
  }
  return parsed;
}

std::string_view HelpText() {
  static const std::string text = [] {
    std::string t =
        "Usage: hwtemp-export [OPTION]...\n"
        "Reads the hardware-monitoring sensor files and writes them in a collector's\n"
        "format.\n"
        "\n"
        "  --root DIR            the sysfs root, taken literally (default: HOST_SYS as\n"
        "                        hwtemp reads it, a search pattern, if set; else /sys)\n"
        "  --format FORMAT       prometheus (default), json or collectd\n"
        "  --output FILE         replace FILE atomically (default: standard output)\n"
        "  --timeout SECONDS     return after at most this long, such as 0.5 or 1e-3\n"
        "                        (default: ";
    // The defaults as Options holds them, so that the help cannot drift.
    const Options defaults;
    AppendNumber(&t, defaults.timeout_seconds);
    t.append(
        ")\n"
        "  --classes LIST        only these classes of sensor, such as temp,fan (default:\n"
        "                        all; see below)\n"
        "  --attributes LIST     only these attributes of each class, such as input,crit\n"
        "                        (default: all)\n"
        "  --include-chips GLOB  only chips whose stable name or name matches (repeatable)\n"
        "  --exclude-chips GLOB  no chip whose stable name or name matches (repeatable)\n"
        "  --read-suspended      read chips whose device is runtime-suspended too, waking\n"
        "                        them (default: tell them as asleep, unread)\n"
        "  --no-identity         leave out what each chip is and the host's names\n"
        "                        (hwtemp_chip_info, hwtemp_host_info)\n"
        "  --no-thermal-zones    leave out the thermal zones and cooling devices\n"
        "  --listen [ADDR]:PORT  serve /metrics over HTTP, reading at each scrape (default\n"
        "                        port: ");
    t.append(std::to_string(kDefaultListenPort))
        .append(
            "; ADDR: every address when empty)\n"
            "  --scrape-timeout-offset SECONDS\n"
            "                        take this off the scraper's timeout for the deadline\n"
            "                        (default: ");
    AppendNumber(&t, defaults.scrape_timeout_offset_seconds);
    t.append(
        ")\n"
        "  --interval SECONDS    read and write again every SECONDS until stopped (collectd:\n"
        "                        default COLLECTD_INTERVAL when set)\n"
        "  -h, --help            print this help and exit\n"
        "  --version             print the version and exit\n"
        "\n"
        "Names and patterns are case-sensitive, and no value may be empty but --listen's\n"
        "(every address, the default port).\n"
        "\n"
        "The classes, with the file of each one's main value and its Prometheus family:\n");
    for (const hostinfo::host::ClassKind& c : hostinfo::host::Classes()) {
      const hostinfo::host::SensorKind& main = hostinfo::host::Attributes(c.cls).front();
      std::string file = std::string(c.prefix) + "<i>";
      if (!main.attribute.empty()) file.append("_").append(main.attribute);
      std::string line = "  " + std::string(c.prefix);
      line.resize(std::max<size_t>(line.size() + 1, 14), ' ');
      line.append(file);
      line.resize(std::max<size_t>(line.size() + 1, 36), ' ');
      t.append(line).append(PrometheusName(main, main.attribute)).push_back('\n');
    }
    t.append(
        "Their other attributes are hwtemp_CLASS_ATTRIBUTE_UNIT in a unit (such as\n"
        "hwtemp_temp_crit_celsius), hwtemp_CLASS_ATTRIBUTE for flags, 1 raised and 0\n"
        "clear (hwtemp_fan_alarm), and hwtemp_CLASS_attribute{attribute=\"...\"} for the\n"
        "rest, as read; a counter's name ends in _total. Per chip: hwtemp_chip_outcome,\n"
        "hwtemp_chip_scan_seconds, hwtemp_chip_scan_success and\n"
        "hwtemp_chip_implausible_values; per read: hwtemp_chips, hwtemp_scan_errors,\n"
        "hwtemp_scan_timestamp_seconds, and with --listen hwtemp_scrape_duration_seconds.\n"
        "Info series, each 1: hwtemp_chip_info and hwtemp_thermal_zone_info per chip,\n"
        "hwtemp_host_info. A thermal zone's temperature is a temp reading, its trip\n"
        "points hwtemp_thermal_trip_*, a cooling device's state hwtemp_cooling_*.\n"
        "\n"
        "Exit status: 0 when the output was written (failed and timed-out sensors are\n"
        "in it and on standard error), 1 when it could not be or the root is missing,\n"
        "2 for a usage error.\n"
        "With --listen or --interval: 0 once stopped by SIGTERM or SIGINT, 1 when the\n"
        "address cannot be had or standard output could not be written.\n");
    return t;
  }();
  return text;
}

}  // namespace hwtemp_export
