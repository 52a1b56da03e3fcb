#include "export/options.h"

#include <gtest/gtest.h>

#include <vector>

#include "export/prometheus.h"
#include "host/sensor_kind.h"

namespace hwtemp_export {
namespace {

using Action = ParsedArguments::Action;

// Lets a test write its arguments as a braced list; the vector converts to the span that
// ParseArguments takes. It is gone when Parse returns, so text kept in the result has to be a
// copy, as the std::string members of Options are.
ParsedArguments Parse(std::vector<std::string_view> args) { return ParseArguments(args); }

TEST(ParseArgumentsTest, DefaultsWithoutArguments) {
  const ParsedArguments p = Parse({});
  ASSERT_EQ(p.action, Action::kRun);
  EXPECT_FALSE(p.options.root);  // HOST_SYS, else /sys: see ResolveRoot
  EXPECT_EQ(p.options.format, Format::kPrometheus);
  EXPECT_FALSE(p.options.output);
  EXPECT_EQ(p.options.timeout_seconds, 5);
  EXPECT_TRUE(p.options.classes.empty());  // every class
  EXPECT_TRUE(p.options.attributes.empty());
  EXPECT_TRUE(p.options.include_chips.empty());
  EXPECT_TRUE(p.options.exclude_chips.empty());
  EXPECT_FALSE(p.options.read_suspended);
  EXPECT_TRUE(Parse({"--read-suspended"}).options.read_suspended);
  EXPECT_TRUE(p.options.identity);
  EXPECT_TRUE(p.options.thermal_zones);
  EXPECT_FALSE(Parse({"--no-identity"}).options.identity);
  EXPECT_TRUE(Parse({"--no-identity"}).options.thermal_zones);
  EXPECT_FALSE(Parse({"--no-thermal-zones"}).options.thermal_zones);
  EXPECT_TRUE(Parse({"--no-thermal-zones"}).options.identity);
}

TEST(ParseArgumentsTest, EveryOptionInBothSpellings) {
  for (const bool joined : {false, true}) {
    std::vector<std::string> texts;
    const auto option = [&](const char* name, const char* value) {
      if (joined) {
        texts.push_back(std::string(name) + "=" + value);
      } else {
        texts.push_back(name);
        texts.push_back(value);
      }
    };
    option("--root", "/host/sys");
    option("--format", "collectd");
    option("--output", "/var/lib/x.prom");
    option("--timeout", "0.25");
    option("--classes", "temp,fan");
    option("--classes", "in");
    option("--attributes", "input,crit_alarm");
    option("--attributes", "max");
    option("--include-chips", "platform_*");
    option("--include-chips", "nvme");
    option("--exclude-chips", "ieee80211_*");
    const std::vector<std::string_view> args(texts.begin(), texts.end());
    const ParsedArguments p = Parse(args);
    ASSERT_EQ(p.action, Action::kRun) << p.error;
    EXPECT_EQ(p.options.root, "/host/sys");
    EXPECT_EQ(p.options.format, Format::kCollectd);
    EXPECT_EQ(p.options.output, "/var/lib/x.prom");
    EXPECT_EQ(p.options.timeout_seconds, 0.25);
    EXPECT_EQ(p.options.classes,
              (std::vector<hostinfo::host::SensorClass>{hostinfo::host::SensorClass::kTemp,
                                                        hostinfo::host::SensorClass::kFan,
                                                        hostinfo::host::SensorClass::kIn}));
    EXPECT_EQ(p.options.attributes, (std::vector<std::string>{"input", "crit_alarm", "max"}));
    EXPECT_EQ(p.options.include_chips, (std::vector<std::string>{"platform_*", "nvme"}));
    EXPECT_EQ(p.options.exclude_chips, (std::vector<std::string>{"ieee80211_*"}));
  }
}

// Mixes the two spellings on purpose, so that an option given once as --format json and again as
// --format=prometheus counts as the same one. The later timeout, 86400, is also the largest value
// accepted.
TEST(ParseArgumentsTest, TheLastOfARepeatedOptionCounts) {
  const ParsedArguments p =
      Parse({"--format", "json", "--format=prometheus", "--timeout=1", "--timeout", "86400",
             "--root", "a", "--root", "b", "--output", "x", "--output=y"});
  ASSERT_EQ(p.action, Action::kRun) << p.error;
  EXPECT_EQ(p.options.format, Format::kPrometheus);
  EXPECT_EQ(p.options.timeout_seconds, 86400);
  EXPECT_EQ(p.options.root, "b");
  EXPECT_EQ(p.options.output, "y");
}

// An option that needs a value takes the next argument whatever it looks like, so --help after
// --root is a path and does not ask for help. In the joined form only the first = separates:
// --include-chips==x y yields the pattern "=x y". The 1024 question marks are the longest pattern
// accepted; UsageErrors has the refusal at 1025.
TEST(ParseArgumentsTest, ValuesAreTakenAsTheyAre) {
  // A value may begin with "--" or hold '=' and blanks.
  const ParsedArguments p =
      Parse({"--root", "--help", "--output", "a=b c", "--include-chips==x y", "--exclude-chips",
             "-h", "--include-chips", std::string(1024, '?')});
  ASSERT_EQ(p.action, Action::kRun) << p.error;
  EXPECT_EQ(p.options.root, "--help");
  EXPECT_EQ(p.options.output, "a=b c");
  EXPECT_EQ(p.options.include_chips, (std::vector<std::string>{"=x y", std::string(1024, '?')}));
  EXPECT_EQ(p.options.exclude_chips, (std::vector<std::string>{"-h"}));
}

TEST(ParseArgumentsTest, HelpAndVersion) {
  EXPECT_EQ(Parse({"--help"}).action, Action::kHelp);
  EXPECT_EQ(Parse({"-h"}).action, Action::kHelp);
  // Parsing stops at the help option, so the unknown --bogus after it is not reported.
  EXPECT_EQ(Parse({"--format", "json", "-h", "--bogus"}).action, Action::kHelp);
  EXPECT_EQ(Parse({"--version"}).action, Action::kVersion);
  EXPECT_EQ(Parse({"--format", "json", "--version", "--bogus"}).action, Action::kVersion);
  // The same two kinds of argument the other way round: the error comes first and wins over the
  // help request.
  EXPECT_EQ(Parse({"--bogus", "--help"}).action, Action::kUsageError);
}

TEST(ParseArgumentsTest, UsageErrors) {
  const auto unknown = [](const std::string& name) {
    return "option '--attributes': '" + name +
           "' is no temperature attribute (those are input, max, max_hyst, min, min_hyst, crit, "
           "crit_hyst, lcrit, lcrit_hyst, emergency, emergency_hyst, offset, lowest, highest, "
           "rated_min, rated_max, alarm, min_alarm, max_alarm, crit_alarm, lcrit_alarm, "
           "emergency_alarm, type, fault, beep, enable, reset_history)";
  };
  const std::string kBadPattern =
      "syntax error in pattern (a \\ before *, ?, [ or \\ makes it literal):";
  // The kind table's classes (host/sensor_kind.h), in its order.
  std::string classes;
  for (const hostinfo::host::ClassKind& c : hostinfo::host::Classes()) {
    classes.append(classes.empty() ? "" : ", ").append(c.prefix);
  }
  EXPECT_EQ(classes.rfind("temp, fan, ", 0), 0u);
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"x"}, "unexpected argument 'x'"},
      {{"-x"}, "unexpected argument '-x'"},
      {{"-h=1"}, "unexpected argument '-h=1'"},
      {{"--"}, "unexpected argument '--'"},
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--bogus=1"}, "unknown option '--bogus'"},
      {{"--help=1"}, "option '--help' takes no value"},
      {{"--read-suspended=yes"}, "option '--read-suspended' takes no value"},
      {{"--no-identity=1"}, "option '--no-identity' takes no value"},
      {{"--no-thermal-zones="}, "option '--no-thermal-zones' takes no value"},
      {{"--root"}, "option '--root' needs a value"},
      {{"--format", "json", "--timeout"}, "option '--timeout' needs a value"},
      {{"--root="}, "option '--root': not a path: ''"},
      {{"--output", ""}, "option '--output': not a path: ''"},
      {{"--format", "xml"}, "option '--format': not prometheus, json or collectd: 'xml'"},
      {{"--format", "JSON"}, "option '--format': not prometheus, json or collectd: 'JSON'"},
      {{"--attributes", "input,,crit"},
       "option '--attributes': an empty attribute in 'input,,crit'"},
      {{"--attributes", ""}, "option '--attributes': an empty attribute in ''"},
      {{"--attributes", "input,"}, "option '--attributes': an empty attribute in 'input,'"},
      // Names are the kernel's, case and all; a label names a sensor and
      // holds no value. Temperatures alone know these.
      {{"--classes", "temp", "--attributes", "bogus"}, unknown("bogus")},
      {{"--classes", "temp", "--attributes", "INPUT"}, unknown("INPUT")},
      {{"--classes", "temp", "--attributes", "input,temp1_input"}, unknown("temp1_input")},
      {{"--classes", "temp", "--attributes", "label"}, unknown("label")},
      // Known to the classes read, wherever --classes stands.
      {{"--attributes", "input,target", "--classes", "temp"}, unknown("target")},
      {{"--classes", "fan,in,fan", "--attributes", "crit_hyst"},
       "option '--attributes': 'crit_hyst' is no attribute of fan or in (those are input, min, "
       "max, target, div, pulses, enable, alarm, min_alarm, max_alarm, fault, beep, lcrit, crit, "
       "average, lowest, highest, rated_min, rated_max, reset_history, lcrit_alarm, crit_alarm)"},
      {{"--classes", "pwm", "--attributes", "auto_point_pwm"},
       "option '--attributes': 'auto_point_pwm' is no fan drive attribute (those are enable, "
       "mode, freq, auto_channels_temp, auto_point<n>_pwm, auto_point<n>_temp, "
       "auto_point<n>_temp_hyst)"},
      {{"--classes", "fan,"}, "option '--classes': an empty class in 'fan,'"},
      {{"--classes", ""}, "option '--classes': an empty class in ''"},
      {{"--classes", "Fan"}, "option '--classes': 'Fan' is no class (those are " + classes + ")"},
      {{"--classes", "temperature"},
       "option '--classes': 'temperature' is no class (those are " + classes + ")"},
      // One rule for empty values: every option refuses them.
      {{"--include-chips", ""}, "option '--include-chips': an empty pattern: ''"},
      {{"--exclude-chips="}, "option '--exclude-chips': an empty pattern: ''"},
      {{"--include-chips", "["}, "option '--include-chips': " + kBadPattern + " '['"},
      {{"--exclude-chips", "[abc"}, "option '--exclude-chips': " + kBadPattern + " '[abc'"},
      {{"--include-chips", "nvme\\"}, "option '--include-chips': " + kBadPattern + " 'nvme\\'"},
      {{"--include-chips", std::string(1025, '?')},
       "option '--include-chips': a pattern of more than 1024 bytes"},
  };
  for (const auto& c : cases) {
    const ParsedArguments p = Parse(std::vector<std::string_view>(c.args.begin(), c.args.end()));
    EXPECT_EQ(p.action, Action::kUsageError) << c.error;
    EXPECT_EQ(p.error, c.error);
  }
}

// By default every class is read, and an attribute of any of them is one
// to read.
TEST(ParseArgumentsTest, AttributesOfTheClassesRead) {
  const struct {
    std::vector<std::string_view> args;
    bool ok;
  } cases[] = {
      {{"--attributes", "target,input"}, true},
      {{"--classes", "fan", "--attributes", "target"}, true},
      {{"--attributes", "target", "--classes", "fan"}, true},
      {{"--classes", "pwm", "--attributes", "auto_point2_pwm,freq"}, true},
      {{"--classes", "power", "--attributes", "accuracy,average_interval"}, true},
      {{"--classes", "intrusion", "--attributes", "alarm"}, true},
      {{"--classes", "intrusion", "--attributes", "input"}, false},
      {{"--attributes", "bogus"}, false},
      {{"--attributes", "auto_point2_pwm", "--classes", "fan"}, false},
  };
  for (const auto& c : cases) {
    const ParsedArguments p = Parse(c.args);
    EXPECT_EQ(p.action, c.ok ? Action::kRun : Action::kUsageError) << c.args[1] << p.error;
  }
  // Of every class, the message says so.
  EXPECT_EQ(Parse({"--attributes", "bogus"})
                .error.rfind(
                    "option '--attributes': 'bogus' is no attribute of any class (those are input, "
                    "max, ",
                    0),
            0u);
  // A name that no class knows is refused where it stands, before a later
  // --help.
  EXPECT_EQ(Parse({"--attributes", "bogus", "--help"}).action, Action::kUsageError);
}

// The number has to take up the whole text, so 1s, 1.2.3 and a blank on either side are refused.
// 1e-400 is too small for a double and 1e400 too large, and both are refused as well. The range is
// open at 0 and closed at 86400: 8.64e4 passes, 86400.5 does not.
TEST(ParseArgumentsTest, Timeouts) {
  const struct {
    std::string_view text;
    double want;  // 0: refused
  } cases[] = {
      // The C locale's notation, exponents and a sign included.
      {"5", 5},
      {"0.5", 0.5},
      {"1.", 1},
      {".5", 0.5},
      {"86400", 86400},
      {"0.001", 0.001},
      {"1e-3", 0.001},
      {"1E-3", 0.001},
      {"2.5e1", 25},
      {"+1", 1},
      {"1e3", 1000},
      {"8.64e4", 86400},
      // Not finite, not above 0, above a day, or not a number at all.
      {"0", 0},
      {"0.0", 0},
      {"-1", 0},
      {"-0", 0},
      {"1e-400", 0},
      {"1e400", 0},
      {"86400.5", 0},
      {"inf", 0},
      {"nan", 0},
      {"+inf", 0},
      {" 1", 0},
      {"1 ", 0},
      {"1s", 0},
      {".", 0},
      {"0x10", 0},
      {"1.2.3", 0},
      {"1e", 0},
      {"e3", 0},
      {"+", 0},
      {"++1", 0},
      {"1,5", 0},
  };
  for (const auto& c : cases) {
    const std::vector<std::string_view> args{"--timeout", c.text};
    const ParsedArguments p = Parse(args);
    // Zero can mark a refusal because it is itself no valid timeout, so no accepted case needs it
    // as its expected value.
    if (c.want == 0) {
      EXPECT_EQ(p.action, Action::kUsageError) << c.text;
      EXPECT_EQ(p.error,
                "option '--timeout': not a number of seconds above 0 and at most 86400: '" +
                    std::string(c.text) + "'");
    } else {
      EXPECT_EQ(p.action, Action::kRun) << c.text;
      // Compared exactly, without a tolerance: 0.001, 1e-3 and 1E-3 must all give the double
      // nearest to one thousandth.
      EXPECT_EQ(p.options.timeout_seconds, c.want) << c.text;
    }
  }
}

TEST(ParseArgumentsTest, TheLongRunningOptions) {
  const ParsedArguments p =
      Parse({"--listen", "127.0.0.1:9100", "--scrape-timeout-offset", "0", "--timeout", "3"});
  ASSERT_EQ(p.action, Action::kRun) << p.error;
  // Has to hold before the address is read through the optional below.
  ASSERT_TRUE(p.options.listen);
  EXPECT_EQ(p.options.listen->Text(), "127.0.0.1:9100");
  // Zero is a valid offset, unlike a zero timeout or interval, so this option has a range and a
  // message of its own.
  EXPECT_EQ(p.options.scrape_timeout_offset_seconds, 0);
  EXPECT_FALSE(p.options.interval_seconds);
  // An empty joined value is accepted here and selects the default port, while a bare --listen at
  // the end of the line lacks its value and is refused in the table below.
  const ParsedArguments d = Parse({"--listen="});
  ASSERT_EQ(d.action, Action::kRun) << d.error;
  EXPECT_EQ(d.options.listen->port, kDefaultListenPort);
  EXPECT_EQ(d.options.scrape_timeout_offset_seconds, 0.5);
  const ParsedArguments i = Parse({"--interval", "15", "--output", "x.prom"});
  ASSERT_EQ(i.action, Action::kRun) << i.error;
  EXPECT_EQ(i.options.interval_seconds, 15);
  EXPECT_FALSE(i.options.listen);

  // The last three rows hold options that are valid alone but not together. In one --listen comes
  // after the option it conflicts with, in the others before it. Views suffice for the arguments,
  // as they all refer to string literals.
  const struct {
    std::vector<std::string_view> args;
    std::string error;
  } cases[] = {
      {{"--listen", "host:80"},
       "option '--listen': not [ADDRESS]:PORT with a numeric address: 'host:80'"},
      {{"--listen"}, "option '--listen' needs a value"},
      {{"--interval", "0"},
       "option '--interval': not a number of seconds above 0 and at most 86400: '0'"},
      {{"--scrape-timeout-offset", "-1"},
       "option '--scrape-timeout-offset': not a number of seconds from 0 to 86400: '-1'"},
      {{"--listen", ":80", "--output", "x"}, "--listen serves the readings: it takes no --output"},
      {{"--format", "json", "--listen", ":80"}, "--listen serves the prometheus format only"},
      {{"--listen", ":80", "--interval", "1"},
       "--listen reads at each scrape: it takes no --interval"},
  };
  for (const auto& c : cases) {
    const ParsedArguments e = Parse(c.args);
    EXPECT_EQ(e.action, Action::kUsageError) << c.error;
    EXPECT_EQ(e.error, c.error);
  }
}

TEST(HelpTextTest, NamesEveryOption) {
  for (const char* option : {"--root", "--format", "--output", "--timeout", "--classes",
                             "--attributes", "--include-chips", "--exclude-chips",
                             "--read-suspended", "--no-identity", "--no-thermal-zones", "--listen",
                             "--scrape-timeout-offset", "--interval", "--help", "--version"}) {
    EXPECT_NE(HelpText().find(option), std::string_view::npos) << option;
  }
  EXPECT_EQ(HelpText().back(), '\n');
}

// Every class, with the family of its main value, from the kind table.
TEST(HelpTextTest, ListsEveryClassAndItsFamily) {
  for (const hostinfo::host::ClassKind& c : hostinfo::host::Classes()) {
    const hostinfo::host::SensorKind& main = hostinfo::host::Attributes(c.cls).front();
    const std::string line = "\n  " + std::string(c.prefix) + " ";
    const size_t at = HelpText().find(line);
    ASSERT_NE(at, std::string_view::npos) << c.prefix;
    const std::string_view rest = HelpText().substr(at + 1, HelpText().find('\n', at + 1) - at);
    EXPECT_NE(rest.find(PrometheusName(main, main.attribute)), std::string_view::npos) << rest;
  }
}

}  // namespace
}  // namespace hwtemp_export
