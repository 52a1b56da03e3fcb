#include "host/thermal_discovery.h"

#include <errno.h>
#include <fcntl.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <system_error>
#include <utility>

#include "host/chip_info.h"
#include "host/chip_name.h"
#include "host/chip_run.h"
#include "host/in_flight.h"
#include "host/scan.h"
#include "platform/dir.h"
#include "platform/path.h"
#include "platform/read_file.h"
#include "platform/text.h"

namespace hostinfo::host {
namespace {

using common::Error;
using platform::ReadStatus;

constexpr std::string_view kZonePrefix = "thermal_zone", kCoolingPrefix = "cooling_device",
                           kChipPrefix = "hwmon";

// The number N of `<prefix>N`; none for another name.
std::optional<unsigned> NumberAfter(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return std::nullopt;
  unsigned n = 0;
  const char* end = name.data() + name.size();
  const auto [at, ec] = std::from_chars(name.data() + prefix.size(), end, n);
  if (ec != std::errc() || at != end) return std::nullopt;
  return n;
}

// The `hwmon*` entry of the directory `dir`; empty without one.
std::string ChipIn(platform::TaskIo& io, const std::string& dir) {
  const platform::UniqueFd fd = io.OpenDir(dir.c_str());
  if (!fd.valid()) return {};
  const platform::Listing listing = io.List(dir, fd.get());
  for (const platform::Listing::Entry& e : listing.entries()) {
    if (e.name.starts_with(kChipPrefix)) return std::string(e.name);
  }
  return {};
}

}  // namespace

ThermalListing ListThermalIn(platform::TaskIo& io, const std::string& root,
                             const std::string& thermal_dir) {
  ThermalListing out;
  if (!io.BeginBlocking(".")) {
    out.failure = NotInTimeError(thermal_dir, false, false);
    return out;
  }
  const platform::EndBlockingAtExit end(io);
  const platform::UniqueFd fd = io.OpenDir(thermal_dir.c_str());
  if (!fd.valid()) {
    const int errnum = errno;
    // None there is no failure: no zones.
    if (errnum != ENOENT) {
      out.failure.emplace(
          platform::ReadErrorMessage({ReadStatus::Step::kOpen, errnum}, thermal_dir),
          Error::Step::kOpen, thermal_dir, std::error_code(errnum, std::system_category()));
    }
    return out;
  }
  std::vector<std::pair<unsigned, ThermalEntry>> zones, cooling;
  const platform::Listing listing = io.List(thermal_dir, fd.get());
  out.entries.reserve(listing.entries().size());
  platform::FileBuffer buf;
  std::string path;
  for (const platform::Listing::Entry& e : listing.entries()) {
    out.entries.emplace_back(e.name);
    const std::optional<unsigned> zone = NumberAfter(e.name, kZonePrefix);
    const std::optional<unsigned> device = NumberAfter(e.name, kCoolingPrefix);
    if (!zone && !device) continue;
    ThermalEntry entry;
    entry.dir = platform::JoinPath({thermal_dir, e.name});
    io.Reading(path.assign(e.name).append("/type"));
    path = platform::JoinPath({entry.dir, "type"});
    if (io.Read(entry.dir, AT_FDCWD, path.c_str(), &buf).ok()) {
      entry.type = platform::TrimSpace(buf.view());
    }
    if (zone) {
      io.Reading(e.name);
      entry.hwmon = ChipIn(io, entry.dir);
      zones.emplace_back(*zone, std::move(entry));
    } else {
      cooling.emplace_back(*device, std::move(entry));
    }
  }
  for (auto [from, to] : {std::pair{&zones, &out.zones}, std::pair{&cooling, &out.cooling}}) {
    std::sort(from->begin(), from->end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    to->reserve(from->size());
    for (auto& [n, entry] : *from) to->push_back(std::move(entry));
  }
  if ((!out.zones.empty() || !out.cooling.empty()) && !root.empty()) {
    io.Reading("root");
    out.root = io.Resolve(root);
  }
  return out;
}

BesideChips ReadBesideChips(const std::string& root, bool zones, bool host,
                            const CallLimits& limits) {
  BesideChips out;
  std::vector<std::string> keys;
  const std::string thermal_dir = platform::JoinPath({root, kThermalDir});
  const std::string dmi_dir = platform::JoinPath({root, kDmiDir});
  if (zones) keys.push_back(thermal_dir);
  if (host) keys.push_back(dmi_dir);
  auto shared_keys = std::make_shared<const std::vector<std::string>>(keys);
  struct Found {
    ThermalListing thermal;
    HostInfo host;
  };
  std::vector<Slot<Found>> slots = RunInFlight<Found>(
      keys, limits,
      [shared_keys, root, thermal_dir](size_t i, platform::TaskIo& io,
                                       TaskFlights flights) -> std::optional<Found> {
        const auto run = [&](platform::TaskIo& in) -> std::optional<Found> {
          Found found;
          if ((*shared_keys)[i] == thermal_dir) {
            found.thermal = ListThermalIn(in, root, thermal_dir);
          } else if (!ReadHostInfoIn(in, (*shared_keys)[i], &found.host)) {
            return std::nullopt;
          }
          return found;
        };
        if (flights.own == nullptr) return run(io);
        InFlightIo flight_io(&io, flights.own);
        return run(flight_io);
      },
      /*inline_without_limits=*/true);
  for (size_t i = 0; i < keys.size(); ++i) {
    const bool thermal = keys[i] == thermal_dir;
    if (slots[i].result) {
      if (thermal) {
        out.thermal = std::move(slots[i].result->thermal);
      } else {
        out.host = std::move(slots[i].result->host);
      }
      continue;
    }
    const Late late = slots[i].late ? *slots[i].late : Late::At(keys[i]);
    (thermal ? out.thermal.failure : out.host_failure) =
        NotInTimeError(late.in_flight, late.refused, late.no_thread);
  }
  return out;
}

std::map<std::string, std::vector<const ThermalEntry*>, std::less<>> ZonesOfChips(
    const ThermalListing& listing) {
  std::map<std::string, std::vector<const ThermalEntry*>, std::less<>> chips;
  for (const ThermalEntry& first : listing.zones) {
    if (first.hwmon.empty() || chips.contains(first.hwmon)) continue;
    std::vector<const ThermalEntry*>& zones = chips[first.hwmon];
    for (const ThermalEntry& z : listing.zones) {
      if (z.type == first.type) zones.push_back(&z);
    }
  }
  return chips;
}

bool HasChip(const ThermalListing& listing, const ThermalEntry& zone) {
  return std::any_of(listing.zones.begin(), listing.zones.end(), [&](const ThermalEntry& z) {
    return !z.hwmon.empty() && z.type == zone.type;
  });
}

std::vector<std::string> ThermalChipNames(const std::vector<const ThermalEntry*>& entries,
                                          const std::vector<std::string_view>& prefixes,
                                          const std::vector<std::string>& taken) {
  std::vector<std::string> names(entries.size());
  std::map<std::string, int, std::less<>> count;
  for (size_t i = 0; i < entries.size(); ++i) {
    const ThermalEntry& e = *entries[i];
    std::string part = ChipNamePart(e.type);
    if (part.empty()) part = ChipNamePart(platform::BaseName(e.dir));
    names[i].assign(prefixes[i]).append("_").append(part);
    ++count[names[i]];
  }
  const std::set<std::string_view> others(taken.begin(), taken.end());
  std::map<std::string, int, std::less<>> place;
  for (std::string& name : names) {
    if (count[name] > 1 || others.contains(name)) {
      name += "_" + std::to_string(place[name]++);
    }
  }
  return names;
}

}  // namespace hostinfo::host
