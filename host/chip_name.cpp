#include "host/chip_name.h"

#include <map>
#include <string_view>

#include "platform/path.h"
#include "platform/text.h"
#include "platform/unicode_lower.h"

namespace hostinfo::host {
namespace {

// The chips whose names are alike, by name, each with its places in order.
std::map<std::string, std::vector<size_t>> Alike(const std::vector<ChipIdentity>& ids) {
  std::map<std::string, std::vector<size_t>> by_name;
  for (size_t i = 0; i < ids.size(); ++i) by_name[ids[i].chip].push_back(i);
  std::erase_if(by_name, [](const auto& e) { return e.second.size() < 2; });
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
  return out;
}

std::vector<ChipIdentity> StableChipNames(const std::vector<ChipDirectory>& chips) {
  std::vector<ChipIdentity> ids(chips.size());
  std::vector<std::string> names(chips.size());
  auto name_of = [&](size_t i) -> const std::string& {
    if (names[i].empty()) names[i] = chips[i].name.empty() ? chips[i].read_name() : chips[i].name;
    return names[i];
  };
  for (size_t i = 0; i < chips.size(); ++i) {
    const ChipDirectory& c = chips[i];
    ChipIdentity& id = ids[i];
    if (!c.device.empty()) {
      const std::string_view device = c.device;
      const std::string_view parent = platform::BaseName(platform::DirName(device));
      id.chip = ChipNamePart(parent) + "_" + ChipNamePart(platform::BaseName(device));
      id.device = device.starts_with(c.root + "/") ? std::string(device.substr(c.root.size() + 1))
                                                   : std::string(device);
    } else if (!name_of(i).empty()) {
      id.chip = ChipNamePart(name_of(i));
    } else {
      id.chip = ChipNamePart(c.hwmon);
    }
  }
  // Chips alike are told apart by their names; those still alike, by their
  // places among them. Each round leaves fewer alike, so this ends.
  for (const auto& [name, places] : Alike(ids)) {
    for (const size_t i : places) {
      if (!name_of(i).empty()) ids[i].chip.append("_").append(ChipNamePart(name_of(i)));
    }
  }
  for (auto alike = Alike(ids); !alike.empty(); alike = Alike(ids)) {
    for (const auto& [name, places] : alike) {
      for (size_t k = 0; k < places.size(); ++k) {
        ids[places[k]].chip.append("_").append(std::to_string(k));
      }
    }
  }
  for (size_t i = 0; i < chips.size(); ++i)
    ids[i].name = names[i].empty() ? chips[i].name : names[i];
  return ids;
}

}  // namespace hostinfo::host
