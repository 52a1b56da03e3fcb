// gen_tree ROOT CHIPS SENSORS [--device-links] [--every-class] [--zones N]:
// writes a synthetic sysfs tree shaped like a real one under ROOT (which
// must not exist): chips as links from class/hwmon into a devices tree, each
// with a name, SENSORS sensors of five files (input, max, crit, crit_alarm,
// label) and files that are not temperatures (a fan, a voltage, uevent, a
// power directory). With --device-links each chip also has its `device`
// link to the platform device above it, as most real chips do, so that
// every chip has a name of its own in the collectors that name chips by
// their device. With --every-class the SENSORS sensors are of every class,
// in the proportions of their attribute files in testdata/every-class
// (temp 23%, fan 16%, pwm 13%, in 19%, curr 4%, power 17%, energy 1%,
// humidity 4%, intrusion 3%), each with files such a sensor has there (see
// kShapes). With --zones, class/thermal gets N thermal zones of types of
// their own, without hwmon chips as an ARM board's, each a `temp` and two
// trip points, and a cooling device.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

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

// A sensor of one class: its prefix and its files after `<prefix><i>`,
// each with its value ("" for the bare file).
struct Shape {
  const char* prefix;
  std::vector<std::pair<const char*, const char*>> files;
};

// One sensor of each class, as testdata/every-class has them.
const Shape kTemp = {"temp", {}};  // made as without --every-class
const Shape kFan = {
    "fan",
    {{"_input", "1205"}, {"_min", "300"}, {"_alarm", "0"}, {"_beep", "0"}, {"_pulses", "2"}}};
const Shape kPwm = {"pwm",
                    {{"", "128"},
                     {"_enable", "5"},
                     {"_mode", "1"},
                     {"_auto_point1_temp", "30000"},
                     {"_auto_point1_pwm", "77"},
                     {"_auto_point2_temp", "70000"},
                     {"_auto_point2_pwm", "255"}}};
const Shape kIn = {
    "in", {{"_input", "1040"}, {"_min", "0"}, {"_max", "1744"}, {"_alarm", "0"}, {"_beep", "0"}}};
const Shape kCurr = {"curr",
                     {{"_input", "1500"},
                      {"_crit", "3000"},
                      {"_lcrit", "0"},
                      {"_crit_alarm", "0"},
                      {"_lcrit_alarm", "0"}}};
const Shape kPower = {"power",
                      {{"_input", "18012000"},
                       {"_average", "17000000"},
                       {"_average_interval", "1000"},
                       {"_cap", "200000000"},
                       {"_crit", "36000000"},
                       {"_crit_alarm", "0"}}};
const Shape kEnergy = {"energy", {{"_input", "2350815012345"}}};
const Shape kHumidity = {"humidity",
                         {{"_input", "45500"},
                          {"_min", "20000"},
                          {"_min_hyst", "22000"},
                          {"_max", "80000"},
                          {"_max_hyst", "78000"},
                          {"_alarm", "0"}}};
const Shape kIntrusion = {"intrusion", {{"_alarm", "0"}, {"_beep", "0"}}};

// The classes of a chip's sensors, one after the other, again from the
// start past its end: 29 sensors of 138 attribute files in the proportions
// above, each class spread over it.
const Shape* const kShapes[] = {
    &kTemp, &kFan, &kIn,  &kPower, &kPwm,  &kTemp,     &kIn,   &kFan,       &kPower,     &kTemp,
    &kCurr, &kIn,  &kPwm, &kTemp,  &kFan,  &kPower,    &kIn,   &kTemp,      &kEnergy,    &kPwm,
    &kTemp, &kIn,  &kFan, &kPower, &kTemp, &kHumidity, &kTemp, &kIntrusion, &kIntrusion,
};

}  // namespace

int main(int argc, char** argv) {
  bool device_links = false, every_class = false;
  int zones = 0;
  bool usage = argc < 4;
  for (int a = 4; a < argc && !usage; ++a) {
    if (std::strcmp(argv[a], "--device-links") == 0) {
      device_links = true;
    } else if (std::strcmp(argv[a], "--every-class") == 0) {
      every_class = true;
    } else if (std::strcmp(argv[a], "--zones") == 0 && a + 1 < argc) {
      zones = std::atoi(argv[++a]);
    } else {
      usage = true;
    }
  }
  if (usage) {
    std::fprintf(
        stderr,
        "usage: gen_tree ROOT CHIPS SENSORS [--device-links] [--every-class] [--zones N]\n");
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
    if (!every_class) {
      Write(dir + "/fan1_input", "1180\n");
      Write(dir + "/in0_input", "1032\n");
    }
    // Each class's sensors are numbered from 1, temperatures as ever.
    std::map<const Shape*, int> numbers;
    for (int s = 1; s <= sensors; ++s) {
      const Shape* shape = every_class ? kShapes[(s - 1) % std::size(kShapes)] : &kTemp;
      const int n = ++numbers[shape];
      const std::string p = dir + "/" + shape->prefix + std::to_string(n);
      for (const auto& [file, value] : shape->files) Write(p + file, std::string(value) + "\n");
      if (shape != &kTemp) continue;
      Write(p + "_label", n == 1 ? "Package id 0\n" : "Core " + std::to_string(n - 2) + "\n");
      Write(p + "_input", std::to_string(30000 + 500 * ((c + n) % 40)) + "\n");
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
