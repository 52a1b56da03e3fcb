#include "host/chip_info.h"

#include <fcntl.h>

#include "platform/path.h"
#include "platform/read_file.h"
#include "platform/text.h"

namespace hostinfo::host {
namespace {

// The name of what the link at `path` points to; empty without one.
std::string LinkName(platform::TaskIo& io, const std::string& path) {
  return std::string(platform::BaseName(io.Resolve(path)));
}

// The text of the file at `path`, trimmed; empty when it cannot be read.
std::string Text(platform::TaskIo& io, const std::string& path, platform::FileBuffer* buf) {
  const platform::ReadStatus status = io.Read(platform::DirName(path), AT_FDCWD, path.c_str(), buf);
  return status.ok() ? std::string(platform::TrimSpace(buf->view())) : std::string();
}

}  // namespace

ChipInfo ReadChipInfo(platform::TaskIo& io, const std::string& dir) {
  ChipInfo info;
  platform::FileBuffer buf;
  const std::string device = platform::JoinPath({dir, "device"});
  io.Reading("device/subsystem");
  info.Subsystem = LinkName(io, platform::JoinPath({device, "subsystem"}));
  if (info.Subsystem.empty()) return info;  // no device, or none on a bus or class
  io.Reading("device/driver");
  info.Driver = LinkName(io, platform::JoinPath({device, "driver"}));
  // A class device (an NVMe controller) has its driver and its bus on the
  // device it belongs to.
  std::string pci = info.Subsystem == "pci" ? device : std::string();
  if (pci.empty() || info.Driver.empty()) {
    const std::string parent = platform::JoinPath({device, "device"});
    io.Reading("device/device/subsystem");
    const std::string parent_bus = LinkName(io, platform::JoinPath({parent, "subsystem"}));
    if (!parent_bus.empty() && info.Driver.empty()) {
      io.Reading("device/device/driver");
      info.Driver = LinkName(io, platform::JoinPath({parent, "driver"}));
    }
    if (pci.empty() && parent_bus == "pci") pci = parent;
  }
  if (!pci.empty()) {
    const std::string_view below = pci == device ? "device/" : "device/device/";
    std::string item;
    for (const auto& [file, field] :
         {std::pair{"vendor", &info.PciVendor}, std::pair{"device", &info.PciDevice},
          std::pair{"subsystem_vendor", &info.PciSubsystemVendor},
          std::pair{"subsystem_device", &info.PciSubsystemDevice}}) {
      io.Reading(item.assign(below).append(file));
      *field = Text(io, platform::JoinPath({pci, file}), &buf);
    }
  }
  if (info.Subsystem == "nvme") {
    io.Reading("device/model");
    info.Model = Text(io, platform::JoinPath({device, "model"}), &buf);
    io.Reading("device/firmware_rev");
    info.Firmware = Text(io, platform::JoinPath({device, "firmware_rev"}), &buf);
  }
  return info;
}

bool ReadChipInfoOf(platform::TaskIo& io, const std::string& dir, ChipInfo* info) {
  if (!io.BeginBlocking("device")) return false;
  const platform::EndBlockingAtExit end(io);
  *info = ReadChipInfo(io, dir);
  return true;
}

bool ReadHostInfoIn(platform::TaskIo& io, const std::string& dmi_dir, HostInfo* host) {
  if (!io.BeginBlocking(".")) return false;
  const platform::EndBlockingAtExit end(io);
  platform::FileBuffer buf;
  for (const auto& [file, field] :
       {std::pair{"sys_vendor", &host->SysVendor}, std::pair{"product_name", &host->ProductName},
        std::pair{"board_vendor", &host->BoardVendor}, std::pair{"board_name", &host->BoardName}}) {
    io.Reading(file);
    *field = Text(io, platform::JoinPath({dmi_dir, file}), &buf);
  }
  return true;
}

}  // namespace hostinfo::host
