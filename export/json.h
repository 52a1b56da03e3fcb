// The readings as one JSON document, for jq, telegraf's json_v2 parser and
// scripts.
#ifndef HWTEMP_EXPORT_JSON_H_
#define HWTEMP_EXPORT_JSON_H_

#include <string>

#include "export/pieces.h"
#include "host/sensor_snapshot.h"

namespace hwtemp_export {

/// Appends `report` to `*out` as one compact JSON object on one line,
/// ending in a line feed:
///
///     {"timestamp":T,"readings":[R,...],"chips":[C,...],"host":H}
///
/// `timestamp` is `timestamp_seconds`, when the scan began in Unix time.
/// Each reading R holds `chip` (the stable name), `chip_name`, `sensor`,
/// `label` (null when the sensor has none), `attribute`, then, but for a
/// class given as before (`ClassKind::as_before` in host/sensor_kind.h:
/// temperatures), `class` ("fan") and `unit` ("rpm"; "" as read: see
/// `hostinfo::host::UnitName`), then `value` (in that unit; for a
/// temperature, divided by 1000), `raw` (as read), `"plausible":false`
/// when the value cannot be real (see `hostinfo::host::IsPlausibleValue`;
/// the key is absent otherwise), `key` (empty but for temperatures) and
/// `path`. Each chip C, left out ones
/// too, holds `name` (the stable name), `chip_name`, `device`, `seconds`,
/// `outcome` ("read", "failed", "timed_out", "left_out" or "asleep": see
/// `OutcomeText`) and `errors`, a
/// list of messages; then, when any is known, `info`, what the chip is
/// (`hostinfo::host::ChipInfo`): those known of `driver`, `subsystem`,
/// `pci_vendor`, `pci_device`, `pci_subsystem_vendor`,
/// `pci_subsystem_device`, `model` and `firmware`; and, when it reports
/// thermal zones, `zones`, each with its `zone` ("thermal_zone0"), `type`
/// and `sensor` ("temp1"). H, the host's names (`hostinfo::host::HostInfo`),
/// holds those known of `sys_vendor`, `product_name`, `board_vendor` and
/// `board_name`, and is absent when none is. JSON has no form for values that are not finite: they
/// are null. Texts are written as `hostinfo::common::AppendJsonString`
/// writes them, so invalid UTF-8 comes out as U+FFFD. With `take`, the
/// text is handed to it in pieces, each ending with a reading or a chip
/// (see `MaybeTakePiece`), and what is left at the return is the last.
void AppendJson(std::string* out, const hostinfo::host::SensorSnapshot& report,
                double timestamp_seconds, const TakePiece* take = nullptr);

}  // namespace hwtemp_export

#endif  // HWTEMP_EXPORT_JSON_H_
