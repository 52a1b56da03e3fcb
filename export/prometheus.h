// The readings in the Prometheus text exposition format, as the textfile
// collector of node_exporter and a Prometheus scrape read it.
#ifndef HWTEMP_EXPORT_PROMETHEUS_H_
#define HWTEMP_EXPORT_PROMETHEUS_H_

#include <string>
#include <string_view>

#include "export/pieces.h"
#include "host/sensor_kind.h"
#include "host/sensor_snapshot.h"

namespace hwtemp_export {

/// Returns the name of the family of readings of the attribute
/// `attribute`, of the kind table's kind `kind`, by its kind (see
/// `KindOf` in attribute_kind.h), with the class's stem and the unit's
/// name from the table (host/sensor_kind.h):
/// - the class's main value: `hwtemp_<stem>_<unit>` (`hwtemp_temp_celsius`,
///   `hwtemp_fan_rpm`, `hwtemp_pwm_ratio`);
/// - another value in a unit: `hwtemp_<stem>_<attribute>_<unit>`
///   (`hwtemp_temp_crit_celsius`, `hwtemp_power_average_watts`);
///   either ends in `_total` for a counter (`hwtemp_energy_joules_total`);
/// - a flag: `hwtemp_<stem>_<attribute>` (`hwtemp_temp_crit_alarm`,
///   `hwtemp_intrusion_alarm`);
/// - the rest: `hwtemp_<stem>_attribute`.
[[nodiscard]] std::string PrometheusName(const hostinfo::host::SensorKind& kind,
                                         std::string_view attribute);

/// Appends `report` to `*out` in the text exposition format, every family
/// with its HELP and TYPE lines and all of its samples together, gauges but
/// for counters:
/// - each reading in its family (see `PrometheusName`): a value in a unit
///   as a number of that unit, a flag (0 or 1) and the rest as read, the
///   rest with an `attribute` label. These carry the labels `chip` (the
///   stable name), `chip_name`, `sensor` and `label` (empty when the sensor
///   has none).
/// - For each chip neither left out nor asleep (see `HasScanValues`),
///   `hwtemp_chip_scan_seconds` and `hwtemp_chip_scan_success` (1 when it
///   was read whole, else 0), with a `chip` label.
/// - A reading whose value cannot be real (see
///   `hostinfo::host::IsPlausibleValue`) is left out, and counted in
///   `hwtemp_chip_implausible_values`, with a `chip` label, for each chip that has any.
/// - For each chip not left out, `hwtemp_chip_outcome` with `chip` and
///   `outcome` labels, one sample for each outcome such a chip can have
///   (see `kOutcomes` and `OutcomeText`), 1 for the chip's own and 0 for
///   the others; so a chip asleep, which has no scan values, is there too.
/// - For each chip not left out, `hwtemp_chip_info`, 1, with the labels
///   `chip`, `chip_name` (its `name` file), `device`
///   (`ChipReport::Device`), `driver`, `subsystem`, `pci_vendor`,
///   `pci_device`, `pci_subsystem_vendor`, `pci_subsystem_device`, `model`
///   and `firmware` (`hostinfo::host::ChipInfo`, read with
///   `SensorOptions::Identity`), each empty where not known (Prometheus
///   stores no empty label); one join puts any of them on a reading:
///   `hwtemp_temp_celsius * on(chip) group_left(model) hwtemp_chip_info`.
/// - For each thermal zone a chip reports (`ChipReport::Zones`),
///   `hwtemp_thermal_zone_info`, 1, with `chip`, `sensor`, `zone` and
///   `type` labels, so that a zone that is a hwmon chip's sensor is given
///   once, there, with its type beside it.
/// - `hwtemp_host_info`, 1, with `sys_vendor`, `product_name`,
///   `board_vendor` and `board_name` (`hostinfo::host::HostInfo`), each
///   empty where not known, when any is known.
/// - `hwtemp_chips`, the chips found less those left out (see
///   `ChipsFound`), 0 on a host without hardware monitoring;
///   `hwtemp_scan_timestamp_seconds`, `timestamp_seconds` (when the scan
///   began, in Unix time); and `hwtemp_scan_errors`, the number of the
///   report's errors.
/// The info series (`hwtemp_chip_info`, `hwtemp_thermal_zone_info`,
/// `hwtemp_host_info`) come last, after `hwtemp_scan_errors`.
/// The readings' families come first, class by class in the table's order:
/// each class's main values, then its other values in units, its flags and
/// the rest, each in the order of its first sample; samples are in scan
/// order. Label values are made valid UTF-8 (U+FFFD for invalid
/// units) and escaped (`\\`, `\"`, `\n`); values that are not finite are
/// `NaN`, `+Inf` and `-Inf`. With `take`, the text is handed to it in
/// pieces, each ending with a line (see `MaybeTakePiece`), and what is
/// left at the return is the last.
void AppendPrometheus(std::string* out, const hostinfo::host::SensorSnapshot& report,
                      double timestamp_seconds, const TakePiece* take = nullptr);

/// Appends what a scrape of the endpoint adds to `AppendPrometheus` of
/// `report`: `hwtemp_scrape_duration_seconds`, `scrape_seconds`. (The
/// chips' outcomes, once here, are in every text now.)
void AppendScrapeMetrics(std::string* out, const hostinfo::host::SensorSnapshot& report,
                         double scrape_seconds);

}  // namespace hwtemp_export

#endif  // HWTEMP_EXPORT_PROMETHEUS_H_
