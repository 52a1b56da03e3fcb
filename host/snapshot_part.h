// A snapshot's record of one chip, and the access of the readers that fill
// snapshots. Internal; not installed.
#ifndef HOSTINFO_HOST_SNAPSHOT_PART_H_
#define HOSTINFO_HOST_SNAPSHOT_PART_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/sensor_kind.h"
#include "host/sensor_snapshot.h"

namespace hostinfo::host {

/// The strings of one chip's files, which its readings point into: made
/// once for a chip and shared by every snapshot that holds its readings.
struct SensorSnapshot::Part {
  /// A piece of `text`.
  struct Span {
    uint32_t at = 0, size = 0;
  };
  /// One attribute file: its kind, from the table; its directory with its
  /// final '/' and its name (the path is the two), its sensor and attribute
  /// (for a chip read, the parts of its name before and after the first
  /// `_`), label (when `labelled`), `name` file and key.
  struct File {
    const SensorKind* kind = nullptr;
    Span dir, file, sensor, attribute, label, name, key;
    bool labelled = false;
  };
  /// The chip's stable name.
  std::string chip;
  /// What the spans point into.
  std::string text;
  std::vector<File> files;

  /// Appends `s` to `text`; returns where it is.
  Span Add(std::string_view s) {
    const Span span{static_cast<uint32_t>(text.size()), static_cast<uint32_t>(s.size())};
    text.append(s);
    return span;
  }
  /// The text of `span`, one that `Add` gave.
  [[nodiscard]] std::string_view View(Span span) const {
    return std::string_view(text.data() + span.at, span.size);
  }
};

/// What the readers that fill snapshots reach of them.
struct SnapshotAccess {
  using Part = SensorSnapshot::Part;
  /// Makes room for `readings` more readings.
  static void Reserve(SensorSnapshot& s, size_t readings) {
    s.entries_.reserve(s.entries_.size() + readings);
  }
  /// Holds `part`, whose files the readings added next may be of.
  static void AddPart(SensorSnapshot& s, std::shared_ptr<const Part> part) {
    s.parts_.push_back(std::move(part));
  }
  /// Adds a reading of file `file` of `part` (held by `s`) whose number
  /// read `raw`.
  static void AddReading(SensorSnapshot& s, const Part& part, uint32_t file, double raw);
  static std::vector<ChipReport>& Chips(SensorSnapshot& s) { return s.chips_; }
  static std::vector<common::Error>& Errors(SensorSnapshot& s) { return s.errors_; }
  static void SetRootFailed(SensorSnapshot& s) { s.root_failed_ = true; }
  static void SetRootProblem(SensorSnapshot& s, common::Error problem) {
    s.root_problem_ = std::move(problem);
  }
  static HostInfo& Host(SensorSnapshot& s) { return s.host_; }
};

/// Makes a chip's part from its readings' own texts, file by file, holding
/// each string its files share (their directory, `name`, a sensor's label)
/// once, and each file's sensor and attribute as pieces of its name where
/// they are.
class PartMaker {
 public:
  using Part = SnapshotAccess::Part;
  /// A part for the chip whose stable name is `chip`, with room for
  /// `files` files.
  PartMaker(std::string_view chip, size_t files);

  /// Adds the file at `path`, of class `cls`, sensor `sensor` and attribute
  /// `attribute`, with its label (none without a label file), `name` and
  /// key; returns its index.
  uint32_t Add(std::string_view path, SensorClass cls, std::string_view sensor,
               std::string_view attribute, const std::optional<std::string>& label,
               std::string_view name, std::string_view key);

  /// The part being made.
  [[nodiscard]] const Part& part() const { return *part_; }

  /// The part, its text no longer than it needs. Once only.
  std::shared_ptr<const Part> Done();

 private:
  // `s`, at `*last` when that holds it, else added there.
  Part::Span Shared(std::string_view s, Part::Span* last);

  std::shared_ptr<Part> part_;
  Part::Span dir_, label_, name_;
};

}  // namespace hostinfo::host

#endif  // HOSTINFO_HOST_SNAPSHOT_PART_H_
