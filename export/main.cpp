// hwtemp-export: reads the hardware-monitoring temperature files within a
// deadline and writes them in a collector's format (Prometheus text, JSON
// or collectd's PUTVAL lines), to standard output or over a file.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "export/collectd.h"
#include "export/json.h"
#include "export/listen_helper.h"
#include "export/notices.h"
#include "export/options.h"
#include "export/output.h"
#include "export/pieces.h"
#include "export/prometheus.h"
#include "export/repeats.h"
#include "export/replace_file.h"
#include "export/root.h"
#include "export/service.h"
#include "export/source.h"
#include "export/stop_signal.h"
#include "host/sensor_snapshot.h"
#include "internal/common/write.h"

namespace {

using hwtemp_export::Format;
using hwtemp_export::Options;
using hwtemp_export::ParsedArguments;

constexpr int kWritten = 0, kNotWritten = 1, kUsage = 2;

void Say(std::string_view text) { (void)hostinfo::common::WriteAll(STDERR_FILENO, text); }

// The problems of `report`: every error, then what the run found less of
// than its user may have meant (see `AppendNotices`).
std::vector<hwtemp_export::Problem> Problems(const Options& o, const hwtemp_export::Root& root,
                                             const hostinfo::host::SensorSnapshot& report) {
  std::vector<hwtemp_export::Problem> problems;
  for (const hostinfo::common::Error& e : report.Errors()) {
    problems.push_back({e.Path().empty() ? e.Message() : e.Path(), e.Message()});
  }
  std::string notices;
  hwtemp_export::AppendNotices(&notices, o, root, report);
  constexpr std::string_view kLead = "hwtemp-export: ";
  for (std::string_view rest = notices; !rest.empty();) {
    const size_t end = rest.find('\n');
    std::string line(rest.substr(0, end).substr(rest.starts_with(kLead) ? kLead.size() : 0));
    problems.push_back({line, line});
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return problems;
}

// Says `lines`, each led by "hwtemp-export: ".
void SayLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text.append("hwtemp-export: ").append(line).push_back('\n');
  Say(text);
}

// Says every problem of `report`, one a line (see `Problems`).
void SayProblems(const Options& o, const hwtemp_export::Root& root,
                 const hostinfo::host::SensorSnapshot& report) {
  std::vector<std::string> lines;
  for (hwtemp_export::Problem& p : Problems(o, root, report)) lines.push_back(std::move(p.text));
  SayLines(lines);
}

int UsageError(const std::string& error) {
  Say("hwtemp-export: " + error + "\nTry 'hwtemp-export --help' for more information.\n");
  return kUsage;
}

// Writes what `write` writes where `output` says (standard output when
// none); when it cannot, says why. Returns the exit status.
int Emit(const std::optional<std::string>& output, const hwtemp_export::WriteText& write) {
  const std::optional<std::string> failed = output ? hwtemp_export::WriteOutput(*output, write)
                                                   : hwtemp_export::WriteStandardOutput(write);
  if (!failed) return kWritten;
  Say("hwtemp-export: " + *failed + "\n");
  return kNotWritten;
}

int EmitText(std::string_view text) {
  return Emit(std::nullopt, [text](int fd) { return hostinfo::common::WriteAll(fd, text); });
}

// SIGTERM and SIGINT end a write by removing the temporary file it has
// named, then end the process as they would have.
extern "C" void EndWrite(int sig) {
  hwtemp_export::RemoveUnfinishedReplacement();
  signal(sig, SIG_DFL);
  raise(sig);
}

void EndWritesOnSignals() {
  struct sigaction end {};
  end.sa_handler = EndWrite;
  end.sa_mask = hwtemp_export::StopSignals();
  for (const int sig : {SIGTERM, SIGINT}) {
    // One ignored from the start stays so, as for a shell's background job.
    struct sigaction was {};
    if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler != SIG_IGN) {
      sigaction(sig, &end, nullptr);
    }
  }
}

// Appends the text of `report` in the format `o` asks for to `*text`,
// handing it to `take` in pieces when there is one (see pieces.h).
void Render(const Options& o, const hostinfo::host::SensorSnapshot& report,
            double timestamp_seconds, std::string* text, const hwtemp_export::TakePiece* take) {
  switch (o.format) {
    case Format::kPrometheus:
      hwtemp_export::AppendPrometheus(text, report, timestamp_seconds, take);
      break;
    case Format::kJson:
      hwtemp_export::AppendJson(text, report, timestamp_seconds, take);
      break;
    case Format::kCollectd:
      hwtemp_export::AppendCollectd(
          text, report, hwtemp_export::CollectdHost(std::getenv("COLLECTD_HOSTNAME")),
          o.interval_seconds.value_or(
              hwtemp_export::CollectdInterval(std::getenv("COLLECTD_INTERVAL"))),
          take);
      break;
  }
}

// Writes the text of `report` as `Emit` does, piece by piece as it is
// made, so that it is never held whole; a file is replaced only once all of
// it is written.
int EmitReport(const Options& o, const hostinfo::host::SensorSnapshot& report,
               double timestamp_seconds) {
  const hwtemp_export::WriteText write = [&](int fd) {
    std::string text;
    text.reserve(hwtemp_export::kPieceBytes);
    int errnum = 0;
    const hwtemp_export::TakePiece take = [&](std::string* piece) {
      // After a failure the rest is made but not written: the run fails.
      if (errnum == 0) errnum = hostinfo::common::WriteAll(fd, *piece);
      piece->clear();
    };
    Render(o, report, timestamp_seconds, &text, &take);
    take(&text);
    return errnum;
  };
  return Emit(o.output, write);
}

}  // namespace

int main(int argc, char** argv) {
  // The deadline counts from the start, so that start-up is within it.
  const auto start = std::chrono::steady_clock::now();
  const double timestamp_seconds =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const ParsedArguments parsed = hwtemp_export::ParseArguments(args);
  switch (parsed.action) {
    case ParsedArguments::Action::kUsageError:
      return UsageError(parsed.error);
    case ParsedArguments::Action::kHelp:
      return EmitText(hwtemp_export::HelpText());
    case ParsedArguments::Action::kVersion:
      return EmitText("hwtemp-export " HWTEMP_VERSION "\n");
    case ParsedArguments::Action::kRun:
      break;
  }
  Options o = parsed.options;
#ifdef HWTEMP_LISTEN_HELPER
  // This build cannot load libmicrohttpd (see export/listen_helper.h).
  if (o.listen) return hwtemp_export::RunInstead(HWTEMP_LISTEN_HELPER, argv);
#endif
  const hwtemp_export::Root root = hwtemp_export::ResolveRoot(o.root);
  if (!root.problem.empty()) {
    Say("hwtemp-export: " + root.named + ": " + root.problem + "\n");
    return kNotWritten;
  }
  if (o.output) EndWritesOnSignals();

  // collectd's exec plugin sets its interval: then it runs as long as the
  // plugin does, one round of values per interval.
  const char* collectd_interval = std::getenv("COLLECTD_INTERVAL");
  if (o.format == Format::kCollectd && !o.interval_seconds && collectd_interval != nullptr &&
      *collectd_interval != '\0') {
    o.interval_seconds = hwtemp_export::CollectdInterval(collectd_interval);
  }
  if (hwtemp_export::RunsLong(o)) {
    // Pass after pass, a failure that goes on is said now and then, not at
    // each pass.
    hwtemp_export::RepeatLimiter repeats;
    return hwtemp_export::RunService(
        o, root.dir,
        [&](const hostinfo::host::SensorSnapshot& report) {
          SayLines(repeats.Pass(std::chrono::steady_clock::now(), Problems(o, root, report)));
        },
        [&](const hostinfo::host::SensorSnapshot& report, double ts) {
          return EmitReport(o, report, ts);
        });
  }

  // Held from a static pointer and never freed, as hwtemp holds its
  // readings: their memory goes back with the process, not record by record.
  static const auto* const report = new hostinfo::host::SensorSnapshot(
      hwtemp_export::SensorSource(o, root.dir)
          .Read(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(o.timeout_seconds)),
                {}));
  SayProblems(o, root, *report);
  // No chip could be listed: nothing to tell a collector, and an old
  // `--output` file is better left as it was than replaced by an empty one.
  if (report->RootFailed()) return kNotWritten;
  return EmitReport(o, *report, timestamp_seconds);
}
