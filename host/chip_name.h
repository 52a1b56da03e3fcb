// Stable names for hwmon chips, made from the devices they belong to.
#ifndef HOSTINFO_HOST_CHIP_NAME_H_
#define HOSTINFO_HOST_CHIP_NAME_H_

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace hostinfo::host {

/// What a chip's name is made from.
struct ChipDirectory {
  /// The hwmon directory's own name: "hwmon3".
  std::string hwmon;
  /// Its `device` link, resolved; empty without one.
  std::string device;
  /// The resolved sysfs root, to which `ChipIdentity::device` is relative.
  std::string root;
  /// The chip's `name` file, trimmed, as discovery read it; empty when it
  /// was not read or could not be.
  std::string name;
};

/// A chip's stable name and its device.
struct ChipIdentity {
  /// The stable name: see `ReadSensors` in sensors.h for the rule.
  std::string chip;
  /// The device relative to the root; absolute when it lies elsewhere, and
  /// empty without one.
  std::string device;
  /// The chip's `name` file, trimmed, as given; else empty.
  std::string name;
};

/// Returns `device`, a resolved path, relative to the resolved root `root`
/// when it lies below it, else as it is (see `ChipIdentity::device`).
[[nodiscard]] std::string DeviceBelow(std::string_view device, std::string_view root);

/// Returns `text` lower-cased, with every byte outside [a-z0-9:_] made `_`,
/// and then without the `_` at either end.
[[nodiscard]] std::string ChipNamePart(std::string_view text);

/// Returns what the stable name of `chip`, whose `name` file reads `name`,
/// is made from before chips alike are told apart: its device link's two
/// parts, or its name, or its hwmon directory's name.
[[nodiscard]] std::string BaseChipName(const ChipDirectory& chip, std::string_view name);

/// Counts the chips of `chips` that have a device link, by `BaseChipName`.
[[nodiscard]] std::map<std::string, int, std::less<>> DeviceBases(
    const std::vector<ChipDirectory>& chips);

/// Returns the stable name of `chip` as far as its own `name` settles it,
/// the other chips' names unknown: its base (`BaseChipName`), and where
/// that is another's device base (`device_bases`, from `DeviceBases`), its
/// name's part appended. It is the name `StableChipNames` gives but where
/// chips alike in device and name too are told apart by their places.
/// Reads nothing.
[[nodiscard]] std::string OwnStableName(
    const ChipDirectory& chip, std::string_view name,
    const std::map<std::string, int, std::less<>>& device_bases);

/// Returns the names of `chips`, in their order: unique, and the same for
/// the same chips. Reads nothing.
[[nodiscard]] std::vector<ChipIdentity> StableChipNames(const std::vector<ChipDirectory>& chips);

}  // namespace hostinfo::host

#endif  // HOSTINFO_HOST_CHIP_NAME_H_
