#include "host/discovery.h"

#include <errno.h>
#include <fcntl.h>

#include <algorithm>
#include <optional>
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

// Whether `path` is `dir` or lies below it; both clean and absolute.
bool AtOrBelow(std::string_view path, std::string_view dir) {
  if (dir == "/") return path.starts_with('/');
  return path.starts_with(dir) && (path.size() == dir.size() || path[dir.size()] == '/');
}

// The target of a link whose text is `text`, in the resolved directory
// `from`, as its text reads: none unless the text is some `..` and then
// names (as the kernel writes its links), or absolute names alone, since a
// `..` after a name would step back out of what may be a link.
std::optional<std::string> TextTarget(std::string_view from, std::string_view text) {
  if (text.empty() || text.back() == '/') return std::nullopt;
  const bool absolute = text.front() == '/';
  bool named = absolute;  // past the `..` that may lead
  for (size_t at = absolute ? 1 : 0, end = 0; at <= text.size(); at = end + 1) {
    end = std::min(text.find('/', at), text.size());
    const std::string_view element = text.substr(at, end - at);
    if (element == ".." && !named) continue;
    if (element.empty() || element == "." || element == "..") return std::nullopt;
    named = true;
  }
  return absolute ? platform::CleanPath(text) : platform::JoinPath({from, text});
}

// `LinkBase` of the root `root`, resolved as `resolved`: each of its
// directories, where it and those above it below the root are no links.
LinkBase FindLinkBase(platform::TaskIo& io, const std::string& root, const std::string& resolved,
                      const std::string& chips_dir) {
  const auto no_link = [&io](const std::string& path) {
    return !io.ReadLink(path) && errno == EINVAL;
  };
  LinkBase links;
  if (resolved.empty() || chips_dir != platform::JoinPath({root, kChipsDir})) return links;
  if (!no_link(platform::JoinPath({root, platform::DirName(kChipsDir)})) || !no_link(chips_dir) ||
      !no_link(platform::JoinPath({root, "devices"}))) {
    return links;
  }
  links.chips = platform::JoinPath({resolved, kChipsDir});
  links.devices = platform::JoinPath({resolved, "devices"});
  return links;
}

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

std::string ResolveDevice(platform::TaskIo& io, const std::string& dir, const LinkBase& links) {
  const std::string link = platform::JoinPath({dir, "device"});
  if (links.chips.empty() || links.devices.empty()) return io.Resolve(link);
  const std::optional<std::string> device_text = io.ReadLink(link);
  if (!device_text) {
    // None there, or a path that leads nowhere: full resolution finds
    // nothing either.
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return io.Resolve(link);
  }
  // The chip's directory resolved: its entry in `class/hwmon`, a link into
  // `devices` or a directory of its own.
  std::string chip;
  if (const std::optional<std::string> chip_text = io.ReadLink(dir)) {
    std::optional<std::string> target = TextTarget(links.chips, *chip_text);
    if (!target || *target == links.devices || !AtOrBelow(*target, links.devices)) {
      return io.Resolve(link);
    }
    chip = std::move(*target);
  } else if (errno == EINVAL) {
    chip = platform::JoinPath({links.chips, platform::BaseName(dir)});
  } else {
    return io.Resolve(link);
  }
  std::optional<std::string> device = TextTarget(chip, *device_text);
  if (!device || !AtOrBelow(chip, *device)) return io.Resolve(link);
  return std::move(*device);
}

ChipsListing ListChipsIn(platform::TaskIo& io, const std::string& root,
                         const std::string& chips_dir, bool with_root_problem) {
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
    if (with_root_problem && (errnum == ENOENT || errnum == ENOTDIR))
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
    if (with_root_problem && out.dirs.empty()) {
      out.root_problem.emplace(chips_dir + ": no chip", Error::Step::kNone, chips_dir,
                               std::error_code());
    }
  }
  if (!out.dirs.empty() && !root.empty()) {
    io.Reading("root");
    out.root = io.Resolve(root);
    out.links = FindLinkBase(io, root, out.root, chips_dir);
  }
  return out;
}

FoundChip FindChip(platform::TaskIo& io, const std::string& dir, const std::string& root,
                   const LinkBase& links, const std::string* device) {
  FoundChip chip;
  chip.naming.hwmon = platform::BaseName(dir);
  chip.naming.root = root;
  if (!io.BeginBlocking("device")) {
    chip.in_time = false;
    return chip;
  }
  const platform::EndBlockingAtExit end(io);
  chip.naming.device = device != nullptr ? *device : ResolveDevice(io, dir, links);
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
  const Late late = slots[0].late ? *slots[0].late : Late::At(chips_dir);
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
                                                     const LinkBase& links,
                                                     const CallLimits& limits) {
  auto shared_dirs = std::make_shared<const std::vector<std::string>>(dirs);
  std::vector<Slot<std::string>> slots = RunInFlight<std::string>(
      LinkPaths(dirs), limits,
      [shared_dirs, links](size_t i, platform::TaskIo& io, TaskFlights flights) {
        const auto resolve = [&](platform::TaskIo& in) -> std::optional<std::string> {
          if (!in.BeginBlocking("device")) return std::string();
          const platform::EndBlockingAtExit end(in);
          return ResolveDevice(in, (*shared_dirs)[i], links);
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
