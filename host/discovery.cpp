#include "host/discovery.h"

#include <errno.h>
#include <fcntl.h>

#include <string_view>
#include <system_error>
#include <utility>

#include "host/chip_run.h"
#include "host/in_flight.h"
#include "host/runtime_status.h"
#include "host/scan.h"
#include "platform/dir.h"
#include "platform/path.h"
#include "platform/read_file.h"
#include "platform/text.h"

namespace hostinfo::host {
namespace {

using common::Error;
using platform::ReadStatus;

// The chip directories' names: `hwmon*`.
constexpr std::string_view kChipPrefix = "hwmon";

// Why the root of `chips_dir` (its class/hwmon, which could not be opened
// for `errnum`) holds no chip: the root itself missing, or only that.
Error RootProblemOf(platform::TaskIo& io, const std::string& chips_dir, int errnum) {
  const std::string root(platform::DirName(platform::DirName(chips_dir)));
  const bool root_there = io.OpenDir(root.c_str()).valid();
  const int e = root_there ? errnum : errno;
  const std::string& path = root_there ? chips_dir : root;
  return Error(platform::ReadErrorMessage({ReadStatus::Step::kOpen, e}, path), Error::Step::kOpen,
               path, std::error_code(e, std::system_category()));
}

}  // namespace

ChipsListing ListChipsIn(platform::TaskIo& io, const std::string& root,
                         const std::string& chips_dir) {
  ChipsListing out;
  if (!io.BeginBlocking(".")) {
    out.failure = NotInTimeError(chips_dir, false, false);
    return out;
  }
  const platform::EndBlockingAtExit end(io);
  const platform::UniqueFd fd = io.OpenDir(chips_dir.c_str());
  if (!fd.valid()) {
    const int errnum = errno;
    // None there is no failure: no chips.
    if (errnum != ENOENT) {
      out.failure.emplace(platform::ReadErrorMessage({ReadStatus::Step::kOpen, errnum}, chips_dir),
                          Error::Step::kOpen, chips_dir,
                          std::error_code(errnum, std::system_category()));
    }
    if (errnum == ENOENT || errnum == ENOTDIR)
      out.root_problem = RootProblemOf(io, chips_dir, errnum);
  } else {
    const platform::Listing listing = io.List(chips_dir, fd.get());
    out.entries.reserve(listing.entries().size());
    out.dirs.reserve(listing.entries().size());
    for (const platform::Listing::Entry& e : listing.entries()) {
      out.entries.emplace_back(e.name);
      if (e.name.starts_with(kChipPrefix))
        out.dirs.push_back(platform::JoinPath({chips_dir, e.name}));
    }
    if (out.dirs.empty()) {
      out.root_problem.emplace(chips_dir + ": no chip", Error::Step::kNone, chips_dir,
                               std::error_code());
    }
  }
  if (!out.dirs.empty() && !root.empty()) {
    io.Reading("root");
    out.root = io.Resolve(root);
  }
  return out;
}

FoundChip FindChip(platform::TaskIo& io, const std::string& dir, const std::string& root,
                   const std::string* device) {
  FoundChip chip;
  chip.naming.hwmon = platform::BaseName(dir);
  chip.naming.root = root;
  if (!io.BeginBlocking("device")) {
    chip.in_time = false;
    return chip;
  }
  const platform::EndBlockingAtExit end(io);
  chip.naming.device =
      device != nullptr ? *device : io.Resolve(platform::JoinPath({dir, "device"}));
  if (!chip.naming.device.empty()) {
    io.Reading(kRuntimeStatus);
    chip.status_path = platform::JoinPath({dir, kRuntimeStatus});
    chip.asleep = Suspended(io, dir);
  }
  return chip;
}

ChipsListing ListChips(const std::string& root, const std::string& chips_dir,
                       const CallLimits& limits) {
  std::vector<Slot<ChipsListing>> slots = RunInFlight<ChipsListing>(
      {chips_dir}, limits,
      [root, chips_dir](size_t /*i*/, platform::TaskIo& io, TaskFlights flights) {
        if (flights.own == nullptr) {
          return std::optional<ChipsListing>(ListChipsIn(io, root, chips_dir));
        }
        InFlightIo listing_io(&io, flights.own);
        return std::optional<ChipsListing>(ListChipsIn(listing_io, root, chips_dir));
      },
      /*inline_without_limits=*/true);
  if (slots[0].result) return std::move(*slots[0].result);
  ChipsListing out;
  const Late late = slots[0].late.value_or(Late::At(chips_dir));
  out.failure = NotInTimeError(late.in_flight, late.refused, late.no_thread);
  return out;
}

std::vector<std::string> LinkPaths(const std::vector<std::string>& dirs) {
  std::vector<std::string> links;
  links.reserve(dirs.size());
  for (const std::string& dir : dirs) links.push_back(platform::JoinPath({dir, "device"}));
  return links;
}

std::vector<std::optional<std::string>> ResolveLinks(const std::vector<std::string>& dirs,
                                                     const CallLimits& limits) {
  auto shared_dirs = std::make_shared<const std::vector<std::string>>(dirs);
  std::vector<Slot<std::string>> slots = RunInFlight<std::string>(
      LinkPaths(dirs), limits,
      [shared_dirs](size_t i, platform::TaskIo& io, TaskFlights flights) {
        const auto resolve = [&](platform::TaskIo& in) -> std::optional<std::string> {
          if (!in.BeginBlocking("device")) return std::string();
          const platform::EndBlockingAtExit end(in);
          return in.Resolve(platform::JoinPath({(*shared_dirs)[i], "device"}));
        };
        if (flights.own == nullptr) return resolve(io);
        InFlightIo link_io(&io, flights.own);
        return resolve(link_io);
      },
      /*inline_without_limits=*/true, &dirs);
  std::vector<std::optional<std::string>> devices(dirs.size());
  for (size_t i = 0; i < dirs.size(); ++i) {
    if (slots[i].result) devices[i] = std::move(*slots[i].result);
  }
  return devices;
}

}  // namespace hostinfo::host
