// The key of one reading: "<name>_<label>_<attribute>".
#ifndef HOSTINFO_HOST_SENSOR_KEY_H_
#define HOSTINFO_HOST_SENSOR_KEY_H_

#include <string>
#include <string_view>

namespace hostinfo::host {

/// Text that `AppendSensorKey` keeps from key to key, so that it allocates
/// only while this grows, and the start of the last key, which the next one
/// takes as it is when its name and label files read the same.
struct SensorKeyScratch {
  /// The key being put together; the last key's start stays at its front.
  std::string key;
  /// The name and label files the last key started from, and whether there
  /// was a label file.
  std::string start_name, start_label;
  /// See `start_name`.
  bool start_labelled = false;
  /// The length of that start ("<name>_" or "<name>_<label>_"); 0: none yet.
  size_t start_size = 0;
  /// Text with its separators removed.
  std::string pieces;
  /// Text lower-cased.
  std::string lower;
};

/// Appends the key of one reading to `*out`, from the content of the chip's
/// `name` file, that of the sensor's label file (null when the file could
/// not be opened; what was read when a read failed) and `attribute`, the
/// attribute file's name after its first "_" (such as "crit_alarm"):
/// - the name, trimmed of white space at both ends, and "_";
/// - when there is a label, the label lower-cased, trimmed, with every
///   blank (U+0020) removed, and "_";
/// - the attribute with every "_" removed, lower-cased and trimmed.
/// Lower case is the Unicode simple mapping, every invalid unit becoming
/// U+FFFD; white space is Unicode's. Each part takes its steps in the order
/// given, which matters for invalid UTF-8: removing a byte can join the
/// bytes around it into one character.
void AppendSensorKey(std::string* out, std::string_view name_file,
                     const std::string_view* label_file, std::string_view attribute,
                     SensorKeyScratch* scratch);

}  // namespace hostinfo::host

#endif  // HOSTINFO_HOST_SENSOR_KEY_H_
