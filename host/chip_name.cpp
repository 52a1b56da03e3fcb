#include "host/chip_name.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>

#include "platform/path.h"
#include "platform/text.h"
#include "platform/unicode_lower.h"

namespace hostinfo::host {
namespace {

// The chips whose names are alike, by name, each with its places in order.
// Found by sorting places, so that a chip whose name is its own, as nearly
// all are, costs a place and no entry.
std::map<std::string, std::vector<size_t>> Alike(const std::vector<ChipIdentity>& ids) {
  std::vector<uint32_t> places(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) places[i] = static_cast<uint32_t>(i);
  std::stable_sort(places.begin(), places.end(),
                   [&ids](uint32_t a, uint32_t b) { return ids[a].chip < ids[b].chip; });
  std::map<std::string, std::vector<size_t>> by_name;
  for (size_t k = 0; k < places.size();) {
    size_t end = k + 1;
    while (end < places.size() && ids[places[end]].chip == ids[places[k]].chip) ++end;
    if (end - k > 1) {
      by_name[ids[places[k]].chip].assign(places.begin() + static_cast<std::ptrdiff_t>(k),
                                          places.begin() + static_cast<std::ptrdiff_t>(end));
    }
    k = end;
  }
  return by_name;
}

}  // namespace

std::string ChipNamePart(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    c = platform::AsciiLower(c);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':' || c == '_';
    if (!keep) c = '_';
  }
  // Padding (a `name` file filled up with NULs) and separators at the ends
  // would only give runs of `_` there, as the device-label convention has it.
  const size_t first = out.find_first_not_of('_');
  if (first == std::string::npos) return {};
  out.erase(out.find_last_not_of('_') + 1);
  out.erase(0, first);
  return out;
}

std::string BaseChipName(const ChipDirectory& chip, std::string_view name) {
  if (!chip.device.empty()) {
    const std::string_view device = chip.device;
    const std::string_view parent = platform::BaseName(platform::DirName(device));
    return ChipNamePart(parent) + "_" + ChipNamePart(platform::BaseName(device));
  }
  std::string base = ChipNamePart(name);
  return base.empty() ? ChipNamePart(chip.hwmon) : base;
}

std::string OwnStableName(const ChipDirectory& chip, std::string_view name,
                          const std::map<std::string, int, std::less<>>& device_bases) {
  std::string base = BaseChipName(chip, name);
  const auto it = device_bases.find(base);
  const int others = it == device_bases.end() ? 0 : it->second - (chip.device.empty() ? 0 : 1);
  const std::string part = ChipNamePart(name);
  if (others > 0 && !part.empty()) base.append("_").append(part);
  return base;
}

std::map<std::string, int, std::less<>> DeviceBases(const std::vector<ChipDirectory>& chips) {
  std::map<std::string, int, std::less<>> bases;
  for (const ChipDirectory& c : chips) {
    if (!c.device.empty()) ++bases[BaseChipName(c, {})];
  }
  return bases;
}

std::string DeviceBelow(std::string_view device, std::string_view root) {
  return device.size() > root.size() && device.starts_with(root) && device[root.size()] == '/'
             ? std::string(device.substr(root.size() + 1))
             : std::string(device);
}

std::vector<ChipIdentity> StableChipNames(const std::vector<ChipDirectory>& chips) {
  std::vector<ChipIdentity> ids(chips.size());
  auto name_of = [&chips](size_t i) -> const std::string& { return chips[i].name; };
  for (size_t i = 0; i < chips.size(); ++i) {
    const ChipDirectory& c = chips[i];
    ChipIdentity& id = ids[i];
    id.chip = BaseChipName(c, c.name);
    if (!c.device.empty()) id.device = DeviceBelow(c.device, c.root);
  }
  // Chips alike are told apart by their names; those still alike, by their
  // places among them. Each round leaves fewer alike, so this ends.
  for (const auto& [name, places] : Alike(ids)) {
    for (const size_t i : places) {
      const std::string part = ChipNamePart(name_of(i));
      if (!part.empty()) ids[i].chip.append("_").append(part);
    }
  }
  for (auto alike = Alike(ids); !alike.empty(); alike = Alike(ids)) {
    for (const auto& [name, places] : alike) {
      for (size_t k = 0; k < places.size(); ++k) {
        ids[places[k]].chip.append("_").append(std::to_string(k));
      }
    }
  }
  for (size_t i = 0; i < chips.size(); ++i) ids[i].name = chips[i].name;
  return ids;
}

}  // namespace hostinfo::host
