#include "export/options.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "export/attribute_kind.h"
#include "host/root_problem.h"
#include "platform/match.h"

namespace hwtemp_export {
namespace {

// Past any real chip name's pattern, and short of a pattern whose matching
// against a long `name` file costs more than a scan.
constexpr size_t kMaxPatternBytes = 1024;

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
  if (o.listen && o.output) return "--listen serves the readings: it takes no --output";
  if (o.listen && o.format != Format::kPrometheus) {
    return "--listen serves the prometheus format only";
  }
  if (o.listen && o.interval_seconds)
    return "--listen reads at each scrape: it takes no --interval";
  return {};
}

// Adds the comma-separated attributes of `list` to `*names`; otherwise says
// what is wrong with them.
std::optional<std::string> AddAttributes(std::string_view list, std::vector<std::string>* names) {
  const std::string whole(list);
  while (true) {
    const size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    if (name.empty()) return "an empty attribute in '" + whole + "'";
    if (!IsKnownAttribute(name)) {
      std::string why = "'";
      why.append(name).append("' is no temperature attribute (those are ");
      return why.append(KnownAttributes()).append(")");
    }
    names->emplace_back(name);
    if (comma == std::string_view::npos) return std::nullopt;
    list.remove_prefix(comma + 1);
  }
}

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
               name == "--timeout" || name == "--attributes" || name == "--include-chips" ||
               name == "--exclude-chips" || name == "--listen" ||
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
    } else if (name == "--attributes") {
      if (const auto why = AddAttributes(value, &o.attributes)) {
        return UsageError("option '--attributes': " + *why);
      }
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
    } else if (name == "--read-suspended") {
      if (eq != std::string_view::npos)
        return UsageError("option '--read-suspended' takes no value");
      o.read_suspended = true;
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
  if (std::string conflict = LongRunningConflict(o); !conflict.empty()) {
    return UsageError(std::move(conflict));
  }
  return parsed;
}

std::string_view HelpText() {
  static const std::string text =
      std::string(
          "Usage: hwtemp-export [OPTION]...\n"
          "Reads the hardware-monitoring temperature files and writes them in a collector's\n"
          "format.\n"
          "\n"
          "  --root DIR            the sysfs root, taken literally (default: HOST_SYS as\n"
          "                        hwtemp reads it, a search pattern, if set; else /sys)\n"
          "  --format FORMAT       prometheus (default), json or collectd\n"
          "  --output FILE         replace FILE atomically (default: standard output)\n"
          "  --timeout SECONDS     return after at most this long, such as 0.5 or 1e-3\n"
          "                        (default: 5)\n"
          "  --attributes LIST     only these attributes, such as input,crit (default: all)\n"
          "  --include-chips GLOB  only chips whose stable name or name matches (repeatable)\n"
          "  --exclude-chips GLOB  no chip whose stable name or name matches (repeatable)\n"
          "  --read-suspended      read chips whose device is runtime-suspended too, waking\n"
          "                        them (default: tell them as asleep, unread)\n"
          "  --listen [ADDR]:PORT  serve /metrics over HTTP, reading at each scrape (default\n"
          "                        port: ") +
      std::to_string(kDefaultListenPort) +
      "; ADDR: every address when empty)\n"
      "  --scrape-timeout-offset SECONDS\n"
      "                        take this off the scraper's timeout for the deadline\n"
      "                        (default: 0.5)\n"
      "  --interval SECONDS    read and write again every SECONDS until stopped (collectd:\n"
      "                        default COLLECTD_INTERVAL when set)\n"
      "  -h, --help            print this help and exit\n"
      "  --version             print the version and exit\n"
      "\n"
      "Names and patterns are case-sensitive, and no value may be empty.\n"
      "\n"
      "Exit status: 0 when the output was written (failed and timed-out sensors are\n"
      "in it and on standard error), 1 when it could not be or the root is missing,\n"
      "2 for a usage error.\n"
      "With --listen or --interval: 0 once stopped by SIGTERM or SIGINT, 1 when the\n"
      "address cannot be had or standard output could not be written.\n";
  return text;
}

}  // namespace hwtemp_export
