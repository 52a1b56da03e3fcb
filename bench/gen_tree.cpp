// gen_tree ROOT CHIPS SENSORS [--device-links] [--zones N]: writes a synthetic sysfs
// tree shaped like a real one under ROOT (which must not exist): chips as
// links from class/hwmon into a devices tree, each with a name, SENSORS
// sensors of five files (input, max, crit, crit_alarm, label) and files
// that are not temperatures (fans, voltages, uevent, a power directory).
// With --device-links each chip also has its `device` link to the platform
// device above it, as most real chips do, so that every chip has a name of
// its own in the collectors that name chips by their device. With --zones,
// class/thermal gets N thermal zones of types of their own, without hwmon
// chips as an ARM board's, each a `temp` and two trip points, and a
// cooling device.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Die(const std::string& what) {
  std::fprintf(stderr, "gen_tree: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

void MakeDirs(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at == path.size() || path[at] == '/') {
      const std::string prefix = path.substr(0, at);
      if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) Die("mkdir " + prefix);
    }
  }
}

void Write(const std::string& path, const std::string& content) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Die("open " + path);
  if (write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    Die("write " + path);
  }
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  bool device_links = false;
  int zones = 0;
  bool usage = argc < 4;
  for (int a = 4; a < argc && !usage; ++a) {
    if (std::strcmp(argv[a], "--device-links") == 0) {
      device_links = true;
    } else if (std::strcmp(argv[a], "--zones") == 0 && a + 1 < argc) {
      zones = std::atoi(argv[++a]);
    } else {
      usage = true;
    }
  }
  if (usage) {
    std::fprintf(stderr, "usage: gen_tree ROOT CHIPS SENSORS [--device-links] [--zones N]\n");
    return 2;
  }
  const std::string root = argv[1];
  const int chips = std::atoi(argv[2]);
  const int sensors = std::atoi(argv[3]);
  MakeDirs(root + "/class/hwmon");
  for (int c = 0; c < chips; ++c) {
    const std::string hw = "hwmon" + std::to_string(c);
    const std::string rel = "devices/platform/chip." + std::to_string(c) + "/hwmon/" + hw;
    const std::string dir = root + "/" + rel;
    MakeDirs(dir + "/power");
    if (symlink(("../../" + rel).c_str(), (root + "/class/hwmon/" + hw).c_str()) != 0) {
      Die("symlink " + hw);
    }
    if (device_links &&
        symlink(("../../../chip." + std::to_string(c)).c_str(), (dir + "/device").c_str()) != 0) {
      Die("symlink " + dir + "/device");
    }
    Write(dir + "/name", c % 2 == 0 ? "coretemp\n" : "nct6775\n");
    Write(dir + "/uevent", "");
    Write(dir + "/power/runtime_status", "unsupported\n");
    Write(dir + "/fan1_input", "1180\n");
    Write(dir + "/in0_input", "1032\n");
    for (int s = 1; s <= sensors; ++s) {
      const std::string p = dir + "/temp" + std::to_string(s);
      Write(p + "_label", s == 1 ? "Package id 0\n" : "Core " + std::to_string(s - 2) + "\n");
      Write(p + "_input", std::to_string(30000 + 500 * ((c + s) % 40)) + "\n");
      Write(p + "_max", "80000\n");
      Write(p + "_crit", "100000\n");
      Write(p + "_crit_alarm", "0\n");
    }
  }
  for (int z = 0; z <= zones && zones > 0; ++z) {
    const bool cooling = z == zones;
    const std::string entry = cooling ? "cooling_device0" : "thermal_zone" + std::to_string(z);
    const std::string rel = "devices/virtual/thermal/" + entry;
    const std::string dir = root + "/" + rel;
    MakeDirs(dir);
    MakeDirs(root + "/class/thermal");
    if (symlink(("../../" + rel).c_str(), (root + "/class/thermal/" + entry).c_str()) != 0) {
      Die("symlink " + entry);
    }
    if (cooling) {
      Write(dir + "/type", "thermal-cpufreq-0\n");
      Write(dir + "/cur_state", "0\n");
      Write(dir + "/max_state", "4\n");
      continue;
    }
    Write(dir + "/type", "soc" + std::to_string(z) + "-thermal\n");
    Write(dir + "/mode", "enabled\n");
    Write(dir + "/temp", std::to_string(40000 + 250 * z) + "\n");
    Write(dir + "/trip_point_0_temp", "75000\n");
    Write(dir + "/trip_point_0_type", "passive\n");
    Write(dir + "/trip_point_1_temp", "110000\n");
    Write(dir + "/trip_point_1_type", "critical\n");
  }
  return 0;
}
