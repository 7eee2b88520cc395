// SPDX-License-Identifier: MIT
// The host tool's command line read in-process: what each good line becomes,
// and the one line each bad one gets (the process-level cases in
// tool_input_test show that such a line sends nothing).
#include "command_line.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace varnel::tool {
namespace {

using Kind = Step::Kind;

// Feeds argument lists to parse_command_line and compares the CommandLine it returns with the
// expected options, steps or error text, without starting a process. The read helper puts the
// program name in front and is how the tests here reach the parser. Where steps are expected, an
// empty error is asserted first; a refused line must give its exact message and no steps. The last
// tests hold the manual page, the help text and the step names against the tables subcommands()
// and options(), so a new table entry has to show up in each of them.
CommandLine read(std::vector<std::string> args) {
  // The parser gets its arguments as main does, with the program name at index 0. args is this
  // function's own copy, so the caller's list stays as it was. The insert has to come before the
  // pointers are taken, because it moves the strings.
  args.insert(args.begin(), "varnel");
  std::vector<const char *> argv;
  for (const auto &a : args) argv.push_back(a.c_str());
  // args and argv end with this call, while the tests go on to read texts such as pcap and serial
  // from the result. The CommandLine must therefore own its strings and not point into argv.
  return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

// Good lines: the options and the steps they become.
TEST(CommandLine, DefaultsWithoutOptions) {
  const CommandLine line = read({"state"});
  // Asserted, not just expected: a refused line has no steps, and going on to steps[0] would read
  // past the end of an empty vector.
  ASSERT_EQ(line.error, "");
  const Options &o = line.options;
  EXPECT_FALSE(o.sim);
  EXPECT_FALSE(o.json);
  EXPECT_FALSE(o.by_vid_pid);
  EXPECT_EQ(o.rate, 1536000);
  EXPECT_EQ(o.vid, VARNEL_USB_VID);
  EXPECT_EQ(o.pid, VARNEL_USB_PID);
  // -1 lies outside the 0 to 255 that --bus and --address accept, so it can stand for an option
  // that was not given, which 0 could not.
  EXPECT_EQ(o.bus, -1);
  EXPECT_EQ(o.address, -1);
  EXPECT_EQ(o.pcap, "");
  EXPECT_EQ(o.eeprom, "");
  EXPECT_EQ(o.libdir, "");
  EXPECT_EQ(o.timeout_ms, 5000u);
  ASSERT_EQ(line.steps.size(), 1u);
  EXPECT_EQ(line.steps[0].kind, Kind::State);
}

// Options may stand anywhere on the line, between subcommands too.
TEST(CommandLine, EveryOptionAnywhere) {
  // Options come before, between and after the three subcommands. The values mix forms on purpose:
  // --bus is hexadecimal with a leading zero (0x03 is 3), --address is decimal at its upper limit,
  // and the IDs have a capital hex digit.
  const CommandLine line =
      read({"--sim", "init", "--eeprom", "unit.eeprom", "--pcap", "run.pcap", "--rate", "768000",
            "open", "--device", "1d50:60A1", "--bus", "0x03", "--address", "255", "--libdir",
            "/opt/varnel", "--json", "state"});
  ASSERT_EQ(line.error, "");
  const Options &o = line.options;
  EXPECT_TRUE(o.sim);
  EXPECT_TRUE(o.json);
  EXPECT_EQ(o.eeprom, "unit.eeprom");
  EXPECT_EQ(o.pcap, "run.pcap");
  EXPECT_EQ(o.rate, 768000);
  // Set by --device. It tells IDs chosen on the line from the build's own, which vid and pid hold
  // by default.
  EXPECT_TRUE(o.by_vid_pid);
  EXPECT_EQ(o.vid, 0x1d50);
  EXPECT_EQ(o.pid, 0x60a1);
  EXPECT_EQ(o.bus, 3);
  EXPECT_EQ(o.address, 255);
  EXPECT_EQ(o.libdir, "/opt/varnel");
  // Three steps from this many words shows that option values such as unit.eeprom and 768000 were
  // taken by their options and not read as subcommands.
  ASSERT_EQ(line.steps.size(), 3u);
  EXPECT_EQ(line.steps[0].kind, Kind::Init);
  EXPECT_EQ(line.steps[1].kind, Kind::Open);
  EXPECT_EQ(line.steps[2].kind, Kind::State);
}

// Help ends the reading where it stands: a fault after it is not reached.
TEST(CommandLine, HelpBeforeAFault) {
  const CommandLine line = read({"init", "--help", "--rate", "44100"});
  EXPECT_TRUE(line.help);
  EXPECT_EQ(line.error, "");
  EXPECT_TRUE(read({"-h"}).help);
  // The other way round the fault comes first and wins: words are read from left to right, and
  // whichever of the two is met first settles the line.
  EXPECT_EQ(read({"--rate", "44100", "--help"}).error,
            "--rate takes 1536000 or 768000, not '44100'");
}

TEST(CommandLine, EveryKindOfStep) {
  // list and udev-rule are absent because they must stand alone on a line. state and session can
  // share this one since --json is not given; with it, just one document is allowed.
  const CommandLine line =
      read({"init",   "open", "tune",   "7.05M",  "lp30",      "on",   "att20", "off",
            "swapiq", "on",   "filter", "0xFF80", "adc",       "read", "0x25",  "adc",
            "write",  "1",    "255",    "adc",    "configure", "fifo", "start", "fifo",
            "stop",   "fifo", "init",   "eeprom", "dump",      "cmd",  "48",    "-128",
            "255",    "cmd",  "3",      "state",  "session"});
  ASSERT_EQ(line.error, "");
  const std::vector<Step> &s = line.steps;
  // The 37 words make 18 steps, as a subcommand takes its verb and values with it. The init after
  // the last fifo is that fifo's verb, for example, and not a second init step; the checks below
  // rely on these positions.
  ASSERT_EQ(s.size(), 18u);
  EXPECT_EQ(s[2].kind, Kind::Tune);
  EXPECT_EQ(s[2].frequency, 7050000);
  EXPECT_EQ(s[3].kind, Kind::Toggle);
  EXPECT_EQ(s[3].toggle, Toggle::Lp30);
  EXPECT_TRUE(s[3].on);
  EXPECT_EQ(s[4].toggle, Toggle::Att20);
  EXPECT_FALSE(s[4].on);
  EXPECT_EQ(s[5].toggle, Toggle::SwapIq);
  EXPECT_TRUE(s[5].on);
  EXPECT_EQ(s[6].kind, Kind::Filter);
  // The code is kept as an unsigned 16-bit quantity: 0xFF80 stays 65408 and does not turn
  // negative.
  EXPECT_EQ(s[6].code, 0xFF80);
  EXPECT_EQ(s[7].kind, Kind::AdcRead);
  EXPECT_EQ(s[7].reg, 0x25);
  EXPECT_EQ(s[8].kind, Kind::AdcWrite);
  EXPECT_EQ(s[8].reg, 1);
  EXPECT_EQ(s[8].value, 255);
  EXPECT_EQ(s[9].kind, Kind::AdcConfigure);
  EXPECT_EQ(s[10].fifo, FifoVerb::Start);
  EXPECT_EQ(s[11].fifo, FifoVerb::Stop);
  EXPECT_EQ(s[12].fifo, FifoVerb::Init);
  EXPECT_EQ(s[13].kind, Kind::EepromDump);
  // A cmd's bytes end at the first word that is not a number.
  EXPECT_EQ(s[14].kind, Kind::Cmd);
  EXPECT_EQ(s[14].command, 48);
  // A buffer byte may be written signed or unsigned, from -128 to 255, and is stored as its low
  // eight bits: -128 becomes 0x80 and 255 becomes 0xFF. The leading dash does not make -128 an
  // option here.
  EXPECT_EQ(s[14].bytes, (std::vector<std::uint8_t>{0x80, 0xFF}));
  EXPECT_EQ(s[15].command, 3);
  // With no bytes on the line the vector stays empty; the parser does not fill it up to the 32 a
  // buffer can hold.
  EXPECT_TRUE(s[15].bytes.empty());
  EXPECT_EQ(s[16].kind, Kind::State);
  EXPECT_EQ(s[17].kind, Kind::Session);
  // The unplugged line names the subcommand as typed.
  EXPECT_STREQ(step_name(s[5]), "swapiq");
  EXPECT_STREQ(step_name(s[8]), "adc");
  EXPECT_STREQ(step_name(s[13]), "eeprom");
}

// Frequencies as people write them, and what SetHWLO is given.
struct Frequency {
  const char *text;
  std::int32_t hz;
};
// GoogleTest finds this by argument-dependent lookup and prints a failing parameter with it;
// otherwise the failure would show the raw bytes of the struct.
void PrintTo(const Frequency &f, std::ostream *os) { *os << f.text; }
class Frequencies : public testing::TestWithParam<Frequency> {};

TEST_P(Frequencies, BecomeWholeHertz) {
  const CommandLine line = read({"tune", GetParam().text});
  ASSERT_EQ(line.error, "");
  ASSERT_EQ(line.steps.size(), 1u);
  EXPECT_EQ(line.steps[0].frequency, GetParam().hz);
}

// Number, exponent and prefix multiply: 7.05e3k is 7.05 times 1000 times 1000, or 7050000. Just
// the product must be whole and in range, so 1000e-3 passes as 1 and 0e999999999 as 0, however
// large the exponent. The limits of int32_t are reached through a prefix as well, where all ten
// digits of 2.147483647G have to survive. A long run of leading zeros does not count as a large
// number. No naming function is given, so the cases are numbered and PrintTo supplies the text
// that identifies them.
INSTANTIATE_TEST_SUITE_P(
    Forms, Frequencies,
    testing::Values(Frequency{"7050000", 7050000}, Frequency{"7050k", 7050000},
                    Frequency{"7.05M", 7050000}, Frequency{"7.05MHz", 7050000},
                    Frequency{"0.5k", 500}, Frequency{"-1", -1}, Frequency{"+12Hz", 12},
                    Frequency{"2147.483647M", INT32_MAX}, Frequency{"-2147483648", INT32_MIN},
                    Frequency{"000000000000000000000007", 7},
                    // Exponents and gigahertz, as the peers' tools take them.
                    Frequency{"1e6", 1000000}, Frequency{"7.05e6", 7050000},
                    Frequency{"70.5E5Hz", 7050000}, Frequency{"1.2G", 1200000000},
                    Frequency{"1.2GHz", 1200000000}, Frequency{"2.147483647G", INT32_MAX},
                    Frequency{"-2.147483648G", INT32_MIN}, Frequency{"1000e-3", 1},
                    Frequency{"7.05e3k", 7050000}, Frequency{"0e999999999", 0},
                    // A capital K is kilo too; a negative frequency is an
                    // argument, not an option, however it begins.
                    Frequency{"7050K", 7050000}, Frequency{"-.5M", -500000},
                    Frequency{"-.5e3", -500}, Frequency{"-7.05MHz", -7050000}));

// The options that choose a receiver, shape the output or feed the launcher.
TEST(CommandLine, ChoosingAndScriptingOptions) {
  // --serial and --path are accepted together, and both are kept as text. --receivers appears
  // beside --sim, and the count is stored as a number.
  const CommandLine line = read({"--serial", "VRN-SIM-00", "--path", "1-4.2", "--quiet", "--sim",
                                 "--receivers", "3", "info"});
  ASSERT_EQ(line.error, "");
  const Options &o = line.options;
  EXPECT_EQ(o.serial, "VRN-SIM-00");
  EXPECT_EQ(o.path, "1-4.2");
  EXPECT_TRUE(o.quiet);
  EXPECT_EQ(o.receivers, 3);
  ASSERT_EQ(line.steps.size(), 1u);
  EXPECT_EQ(line.steps[0].kind, Kind::Info);
  // --version ends the reading just as --help does, so the bad rate after it raises no error.
  EXPECT_TRUE(read({"--version", "--rate", "44100"}).version);
  // Seven port numbers after the bus is the longest path accepted; the refused lines below include
  // one with eight.
  EXPECT_EQ(read({"--path", "2-1.1.1.1.1.1.1", "list"}).options.path, "2-1.1.1.1.1.1.1");
}

// Every option that takes a value takes it after '=' as well (GNU form),
// with '=' kept in the value past the first; -V is --version.
TEST(CommandLine, ValuesAfterEquals) {
  // The split is at the first equals sign, so --pcap=a=b.pcap names the file a=b.pcap and
  // --serial=VRN=1 keeps VRN=1. Numbers follow the same rules as in the spaced form: 0x04 is 4,
  // and a timeout of 0.5 seconds is 500 ms. The closing -.5M begins with a dash but is still the
  // argument of tune.
  const CommandLine line =
      read({"--sim", "--eeprom=unit.eeprom", "--pcap=a=b.pcap", "--rate=768000",
            "--device=1d50:60a1", "--bus=3", "--address=0x04", "--libdir=/opt/varnel",
            "--timeout=0.5", "--serial=VRN=1", "--path=1-4.2", "--receivers=2", "open", "eeprom",
            "dump", "--out=unit.eeprom", "tune", "-.5M"});
  ASSERT_EQ(line.error, "");
  const Options &o = line.options;
  EXPECT_EQ(o.eeprom, "unit.eeprom");
  EXPECT_EQ(o.pcap, "a=b.pcap");
  EXPECT_EQ(o.rate, 768000);
  EXPECT_EQ(o.vid, 0x1d50);
  EXPECT_EQ(o.pid, 0x60a1);
  EXPECT_EQ(o.bus, 3);
  EXPECT_EQ(o.address, 4);
  EXPECT_EQ(o.libdir, "/opt/varnel");
  EXPECT_EQ(o.timeout_ms, 500u);
  EXPECT_EQ(o.serial, "VRN=1");
  EXPECT_EQ(o.path, "1-4.2");
  EXPECT_EQ(o.receivers, 2);
  ASSERT_EQ(line.steps.size(), 3u);
  // The file name belongs to the dump step, at index 1 after open, and not to the options of the
  // whole line.
  EXPECT_EQ(line.steps[1].out, "unit.eeprom");
  EXPECT_EQ(line.steps[2].frequency, -500000);
  EXPECT_TRUE(read({"-V"}).version);
  // The short form works after a subcommand too, and again stops the reading before the bad rate.
  EXPECT_TRUE(read({"open", "-V", "--rate", "44100"}).version);
}

// The subcommands that came with choosing and scripting.
TEST(CommandLine, ListInfoUdevRuleAndTheEepromBackup) {
  const CommandLine list = read({"--json", "list"});
  ASSERT_EQ(list.error, "");
  EXPECT_EQ(list.steps.at(0).kind, Kind::List);
  EXPECT_TRUE(list.options.json);

  const CommandLine rule = read({"udev-rule", "1D50:60a1"});
  ASSERT_EQ(rule.error, "");
  // at(0) throws when there is no step, which fails the test cleanly; the plain [0] accesses that
  // follow depend on this check having passed.
  EXPECT_EQ(rule.steps.at(0).kind, Kind::UdevRule);
  // The IDs of udev-rule travel in the step. Those in options are a separate pair, filled from the
  // build or from --device, and choose the receiver to open.
  EXPECT_EQ(rule.steps[0].vid, 0x1d50);
  EXPECT_EQ(rule.steps[0].pid, 0x60a1);

  // --out stays with eeprom dump wherever the options around it stand.
  const CommandLine dump =
      read({"open", "eeprom", "dump", "--out", "unit.eeprom", "--json", "state", "eeprom", "dump"});
  ASSERT_EQ(dump.error, "");
  ASSERT_EQ(dump.steps.size(), 4u);
  EXPECT_EQ(dump.steps[1].kind, Kind::EepromDump);
  EXPECT_EQ(dump.steps[1].out, "unit.eeprom");
  // The second dump, at index 3, has no --out of its own and must not inherit the first one's
  // file. If the name leaked from one step to the next, two dumps would go to the same place.
  EXPECT_EQ(dump.steps[3].out, "");
  EXPECT_STREQ(step_name(rule.steps[0]), "udev-rule");
}

// --timeout in seconds, to the millisecond; 0 waits for ever.
struct Timeout {
  const char *text;
  std::uint32_t ms;
};
void PrintTo(const Timeout &t, std::ostream *os) { *os << t.text; }
class Timeouts : public testing::TestWithParam<Timeout> {};

TEST_P(Timeouts, BecomeMilliseconds) {
  const CommandLine line = read({"open", "--timeout", GetParam().text});
  ASSERT_EQ(line.error, "");
  EXPECT_EQ(line.options.timeout_ms, GetParam().ms);
}

// Seconds times 1000: 1.25 gives 1250 and 0.001 gives 1, the smallest step accepted. Trailing
// zeros within three decimals are fine, as are leading zeros, so 00007 is 7000. The upper limit of
// 86400 seconds gives 86400000, which fits easily in the 32 bits of ms.
INSTANTIATE_TEST_SUITE_P(Forms, Timeouts,
                         testing::Values(Timeout{"0", 0}, Timeout{"5", 5000}, Timeout{"0.3", 300},
                                         Timeout{"1.25", 1250}, Timeout{"0.001", 1},
                                         Timeout{"2.500", 2500}, Timeout{"86400", 86400000},
                                         Timeout{"00007", 7000}));

// Bad lines: the one line for each, and no steps.
struct Bad {
  // Becomes the last part of the test's name through the function at the end of the table, so it
  // must be unique there and use just letters, digits and underscores.
  const char *name;
  std::vector<std::string> args;
  // Compared as a whole with the error, so a change of wording in the parser has to be repeated
  // here.
  std::string message;
};
void PrintTo(const Bad &c, std::ostream *os) { *os << c.name; }
class Refused : public testing::TestWithParam<Bad> {};

TEST_P(Refused, WithItsOneLine) {
  const CommandLine line = read(GetParam().args);
  EXPECT_EQ(line.error, GetParam().message);
  EXPECT_FALSE(line.help);
  // Holds even when good steps came before the fault, as in fault_after_good_steps: a caller that
  // runs the steps it was given cannot carry out half of a refused line.
  EXPECT_TRUE(line.steps.empty());
}

// A tail for messages, put after the quoted word, hence the space in front. It goes with words
// that are no frequency at all; a well-formed number outside the limits gets kRange instead, and a
// fraction of a hertz gets neither.
const std::string kHelp =
    " (give Hz, or k / M / G, or an exponent, e.g. 7050000, 7050k, 7.05M, 7.05e6)";
const std::string kRange = " (SetHWLO takes -2147483648 to 2147483647 Hz)";
// A beginning and not a tail: it ends in a space, and each row adds the rejected value in quotes,
// down to '' for an empty one.
const std::string kSeconds =
    "--timeout takes seconds from 0 to 86400, at most to the millisecond (0 waits for ever), not ";

INSTANTIATE_TEST_SUITE_P(
    Lines, Refused,
    testing::Values(
        Bad{"nothing", {}, "no subcommand given (see varnel --help)"},
        Bad{"options_only", {"--sim", "--json"}, "no subcommand given (see varnel --help)"},
        Bad{"unknown_option",
            {"--verbose", "init"},
            "unknown option: --verbose (see varnel --help)"},
        Bad{"single_dash", {"-x", "init"}, "unknown option: -x (see varnel --help)"},
        Bad{"unknown_subcommand",
            {"init", "reboot"},
            "unknown subcommand: 'reboot' (see varnel --help)"},
        Bad{"rate_value",
            {"--rate", "44100", "init"},
            "--rate takes 1536000 or 768000, not '44100'"},
        Bad{"rate_missing", {"init", "--rate"}, "option --rate needs a value (see varnel --help)"},
        Bad{"pcap_missing", {"init", "--pcap"}, "option --pcap needs a value (see varnel --help)"},
        Bad{"eeprom_missing",
            {"init", "--eeprom"},
            "option --eeprom needs a value (see varnel --help)"},
        Bad{"libdir_missing",
            {"init", "--libdir"},
            "option --libdir needs a value (see varnel --help)"},
        Bad{"device_missing",
            {"init", "--device"},
            "option --device needs a value (see varnel --help)"},
        Bad{"device_malformed",
            {"--device", "12:xyz", "init"},
            "--device wants VID:PID in hex, e.g. 1209:0001, not '12:xyz'"},
        Bad{"device_too_wide",
            {"--device", "12345:1", "init"},
            "--device wants VID:PID in hex, e.g. 1209:0001, not '12345:1'"},
        Bad{"device_trailing",
            {"--device", "1209:0001x", "init"},
            "--device wants VID:PID in hex, e.g. 1209:0001, not '1209:0001x'"},
        Bad{"bus_300", {"--bus", "300", "init"}, "--bus wants a number from 0 to 255, not '300'"},
        Bad{"address_negative",
            {"--address", "-1", "init"},
            "--address wants a number from 0 to 255, not '-1'"},
        Bad{"bus_missing", {"init", "--bus"}, "option --bus needs a value (see varnel --help)"},
        Bad{"timeout_missing",
            {"open", "--timeout"},
            "option --timeout needs a value (see varnel --help)"},
        Bad{"timeout_negative", {"--timeout", "-1", "open"}, kSeconds + "'-1'"},
        Bad{"timeout_below_a_millisecond", {"--timeout", "0.0005", "open"}, kSeconds + "'0.0005'"},
        Bad{"timeout_above_a_day", {"--timeout", "86400.001", "open"}, kSeconds + "'86400.001'"},
        Bad{"timeout_six_digits", {"--timeout", "100000", "open"}, kSeconds + "'100000'"},
        Bad{"timeout_unit", {"--timeout", "5s", "open"}, kSeconds + "'5s'"},
        Bad{"timeout_dangling_point", {"--timeout", "5.", "open"}, kSeconds + "'5.'"},
        Bad{"timeout_bare_fraction", {"--timeout", ".5", "open"}, kSeconds + "'.5'"},
        Bad{"timeout_exponent", {"--timeout", "1e3", "open"}, kSeconds + "'1e3'"},
        Bad{"timeout_empty", {"--timeout", "", "open"}, kSeconds + "''"},
        Bad{"tune_missing", {"tune"}, "tune wants a frequency (e.g. tune 7.05M)"},
        Bad{"tune_word", {"tune", "abc"}, "tune: not a frequency: 'abc'" + kHelp},
        Bad{"tune_exponent_missing", {"tune", "7e"}, "tune: not a frequency: '7e'" + kHelp},
        Bad{"tune_exponent_alone", {"tune", "e6"}, "tune: not a frequency: 'e6'" + kHelp},
        Bad{"tune_exponent_fraction", {"tune", "1e6.5"}, "tune: not a frequency: '1e6.5'" + kHelp},
        Bad{"tune_unit_twice", {"tune", "1kM"}, "tune: not a frequency: '1kM'" + kHelp},
        // A lowercase m is milli to a reader, and g is no prefix: neither
        // may pass as mega or giga.
        Bad{"tune_millihertz_unit",
            {"tune", "1mHz"},
            "tune: not a frequency: '1mHz' (m is milli; write M for megahertz)"},
        Bad{"tune_lowercase_m",
            {"tune", "7.05m"},
            "tune: not a frequency: '7.05m' (m is milli; write M for megahertz)"},
        Bad{"tune_lowercase_g",
            {"tune", "1.2g"},
            "tune: not a frequency: '1.2g' (g is no unit; write G for gigahertz)"},
        Bad{"tune_negative_malformed", {"tune", "-.M"}, "tune: not a frequency: '-.M'" + kHelp},
        Bad{"tune_3G", {"tune", "3G"}, "tune: frequency out of range: '3G'" + kRange},
        Bad{"tune_1e10", {"tune", "1e10"}, "tune: frequency out of range: '1e10'" + kRange},
        Bad{"tune_huge_exponent",
            {"tune", "1e99999999999"},
            "tune: frequency out of range: '1e99999999999'" + kRange},
        Bad{"tune_millihertz", {"tune", "1e-3"}, "tune: not a whole number of hertz: '1e-3'"},
        Bad{"tune_dangling_point", {"tune", "7.M"}, "tune: not a frequency: '7.M'" + kHelp},
        Bad{"tune_sign_only", {"tune", "-"}, "tune: not a frequency: '-'" + kHelp},
        Bad{"tune_fraction_of_hertz",
            {"tune", "7.0500005M"},
            "tune: not a whole number of hertz: '7.0500005M'"},
        Bad{"tune_above_int32",
            {"tune", "2147483648"},
            "tune: frequency out of range: '2147483648'" + kRange},
        Bad{"tune_below_int32",
            {"tune", "-2147.483649M"},
            "tune: frequency out of range: '-2147.483649M'" + kRange},
        Bad{"tune_19_digits",
            {"tune", "1000000000000000000"},
            "tune: frequency out of range: '1000000000000000000'" + kRange},
        Bad{"toggle_state", {"lp30", "yes"}, "lp30 wants on or off"},
        Bad{"toggle_missing", {"att20"}, "att20 wants on or off"},
        Bad{"filter_word", {"filter", "wide"}, "filter: not a filter code: 'wide' (0 to 65535)"},
        Bad{"filter_65536", {"filter", "65536"}, "filter: not a filter code: '65536' (0 to 65535)"},
        Bad{"adc_verb", {"adc", "dump"}, "adc wants: read REG | write REG VALUE | configure"},
        Bad{"adc_write_no_value",
            {"adc", "write", "1"},
            "adc wants: read REG | write REG VALUE | configure"},
        Bad{"adc_read_256", {"adc", "read", "256"}, "adc read: not a register: '256' (0 to 255)"},
        Bad{"adc_write_value",
            {"adc", "write", "1", "0x100"},
            "adc write: not a byte value: '0x100' (0 to 255)"},
        Bad{"fifo_verb", {"fifo", "flush"}, "fifo wants start, stop or init"},
        Bad{"eeprom_verb", {"eeprom", "write"}, "eeprom wants dump [--out FILE]"},
        Bad{"eeprom_out_missing",
            {"eeprom", "dump", "--out"},
            "option --out needs a value (see varnel --help)"},
        Bad{"out_elsewhere",
            {"open", "--out", "x.eeprom"},
            "--out belongs to eeprom dump (eeprom dump --out FILE)"},
        // Choosing the receiver.
        Bad{"bus_alone",
            {"--bus", "1", "open"},
            "--bus and --address go together: give both (or --path P, or --serial S)"},
        Bad{"address_alone",
            {"--address", "2", "open"},
            "--bus and --address go together: give both (or --path P, or --serial S)"},
        Bad{"serial_empty",
            {"--serial", "", "open"},
            "--serial wants a serial number or its first characters"},
        Bad{"path_bus_only",
            {"--path", "1", "open"},
            "--path wants a port path such as 1-4.2 (as lsusb -t and sysfs name it), not '1'"},
        Bad{"path_no_port",
            {"--path", "1-", "open"},
            "--path wants a port path such as 1-4.2 (as lsusb -t and sysfs name it), not '1-'"},
        Bad{"path_double_dot",
            {"--path", "1-1..2", "open"},
            "--path wants a port path such as 1-4.2 (as lsusb -t and sysfs name it), not "
            "'1-1..2'"},
        Bad{"path_eight_ports",
            {"--path", "1-1.1.1.1.1.1.1.1", "open"},
            "--path wants a port path such as 1-4.2 (as lsusb -t and sysfs name it), not "
            "'1-1.1.1.1.1.1.1.1'"},
        Bad{"path_letters",
            {"--path", "usb1-1", "open"},
            "--path wants a port path such as 1-4.2 (as lsusb -t and sysfs name it), not "
            "'usb1-1'"},
        Bad{"receivers_zero",
            {"--sim", "--receivers", "0", "list"},
            "--receivers wants a number from 1 to 15, not '0'"},
        // The launcher plugs in at most one receiver per port of its root hub.
        Bad{"receivers_16",
            {"--sim", "--receivers", "16", "list"},
            "--receivers wants a number from 1 to 15, not '16'"},
        // Files the launcher or the capture would be given with no name.
        Bad{"eeprom_empty", {"--sim", "--eeprom", "", "open"}, "--eeprom wants a file name"},
        Bad{"pcap_empty", {"--pcap", "", "open"}, "--pcap wants a file name"},
        Bad{"pcap_empty_after_equals", {"--pcap=", "open"}, "--pcap wants a file name"},
        // The GNU form: a value after '=' only where the option takes one.
        Bad{"flag_with_value", {"--sim=yes", "open"}, "option --sim takes no value"},
        Bad{"unknown_with_value",
            {"--verbose=1", "open"},
            "unknown option: --verbose=1 (see varnel --help)"},
        Bad{"rate_after_equals",
            {"--rate=44100", "init"},
            "--rate takes 1536000 or 768000, not '44100'"},
        // The subcommands that stand alone, and the one JSON document.
        Bad{"list_with_open", {"list", "open"}, "list stands alone on the line"},
        Bad{"udev_rule_after_state",
            {"state", "udev-rule", "1d50:60a1"},
            "udev-rule stands alone on the line"},
        Bad{"udev_rule_malformed",
            {"udev-rule", "1d50:zz"},
            "udev-rule wants the receiver's VID:PID in hex, e.g. 1d50:60a1, not '1d50:zz'"},
        Bad{"udev_rule_missing",
            {"udev-rule"},
            "udev-rule wants the receiver's VID:PID in hex, e.g. 1d50:60a1, not ''"},
        Bad{"json_without_document",
            {"--json", "open", "tune", "7M"},
            "--json applies to state, info, list and session; the line has none"},
        Bad{"json_two_documents",
            {"--json", "info", "state"},
            "--json writes one document: give only one of state, info, list, session"},
        Bad{"cmd_missing", {"cmd"}, "cmd wants a command number and up to 32 bytes, not ''"},
        Bad{"cmd_beyond_int32",
            {"cmd", "4294967296"},
            "cmd wants a command number and up to 32 bytes, not '4294967296'"},
        Bad{"cmd_byte_256",
            {"cmd", "9", "1", "256"},
            "cmd: not a buffer byte: '256' (-128 to 255)"},
        Bad{"cmd_byte_below", {"cmd", "9", "-129"}, "cmd: not a buffer byte: '-129' (-128 to 255)"},
        Bad{"cmd_33_bytes",
            {"cmd", "9",  "0",  "1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "9",
             "10",  "11", "12", "13", "14", "15", "16", "17", "18", "19", "20", "21",
             "22",  "23", "24", "25", "26", "27", "28", "29", "30", "31", "32"},
            "cmd takes at most 32 buffer bytes"},
        // A fault late on the line is found although the start is good.
        Bad{"fault_after_good_steps",
            {"init", "open", "tune", "7.05M", "lp30", "maybe"},
            "lp30 wants on or off"}),
    [](const auto &info) { return std::string(info.param.name); });

// The words of the manual's item headings (the line after each .TP) in one
// section, font escapes, quotes and commas gone: ".BI \\-\\-bus " N " \\-\\-address " N"
// gives --bus, N, --address, N.
std::vector<std::vector<std::string>> man_headings(const std::string &section) {
  std::ifstream in(VARNEL_MAN_PAGE);
  // ASSERT_TRUE returns without a value and so would not compile in this function. If the page
  // cannot be opened, the loop below ends at once and the headings stay empty, which the caller's
  // own assertions catch.
  EXPECT_TRUE(in) << VARNEL_MAN_PAGE;
  std::vector<std::vector<std::string>> headings;
  bool inside = false, heading = false;
  for (std::string line; std::getline(in, line);) {
    // The whole line has to match, so a section whose name merely begins with the wanted one is
    // not entered. Any other .SH line closes the section again.
    if (line.starts_with(".SH ")) inside = line == ".SH " + section;
    if (!inside) continue;
    if (heading) {
      // An escaped hyphen becomes a plain one and the other marks become spaces, so words they
      // separated do not run together. No replacement contains the mark it stands for, so
      // searching again from the same position always moves on.
      for (const std::string from : {"\\-", "\\fR", "\\fI", "\\fB", "\"", ","})
        for (auto at = line.find(from); at != std::string::npos; at = line.find(from, at))
          line.replace(at, from.size(), from == "\\-" ? "-" : " ");
      // Drops the macro at the start, such as .BI, by beginning after the first space. On a line
      // without a space, find gives npos, adding 1 wraps to 0, and the whole line is kept.
      std::istringstream words(line.substr(line.find(' ') + 1));
      std::vector<std::string> tokens;
      for (std::string w; words >> w;) tokens.push_back(w);
      headings.push_back(tokens);
    }
    // Done last, so a .TP marks the line after it and not itself. The heading line then clears the
    // flag, and the item's text below it is passed over.
    heading = line == ".TP";
  }
  return headings;
}

// Compares whole words, in any position of any heading, because one item can name two options with
// their values, as --bus N and --address N do.
bool has(const std::vector<std::vector<std::string>> &headings, const std::string &word) {
  for (const auto &h : headings)
    for (const auto &w : h)
      if (w == word) return true;
  return false;
}

// The manual has an item for every subcommand and option the tool takes, and
// none for one it does not.
TEST(Manual, DescribesEverySubcommandAndOption) {
  const auto commands = man_headings("SUBCOMMANDS");
  const auto opts = man_headings("OPTIONS");
  // Without these two checks an unreadable page or a renamed section would leave nothing to loop
  // over, and the reverse comparisons below would pass without having compared anything.
  ASSERT_FALSE(commands.empty());
  ASSERT_FALSE(opts.empty());
  std::set<std::string> names;
  for (const Subcommand &c : subcommands()) {
    EXPECT_TRUE(has(commands, c.name)) << "varnel.1 has no item for subcommand " << c.name;
    names.insert(c.name);
  }
  for (const auto &h : commands) {
    // Guards h[0], since a heading with nothing left after the marks are removed gives an empty
    // list. Just the first word is compared: the others are verbs and arguments, and several items
    // may begin with the same subcommand.
    ASSERT_FALSE(h.empty());
    EXPECT_TRUE(names.count(h[0])) << "varnel.1 describes a subcommand the tool lacks: " << h[0];
  }
  std::set<std::string> flags;
  for (const Option &o : options()) {
    // An option that belongs to a subcommand is described with that subcommand's items, so it is
    // sought there and not under OPTIONS.
    const auto &where = o.group == OptionGroup::OfSubcommand ? commands : opts;
    EXPECT_TRUE(has(where, o.name)) << "varnel.1 has no item for option " << o.name;
    // A null short_name means there is none. It has to be tested before the call, as has() takes a
    // std::string, which cannot be built from a null pointer; the same goes for value below.
    if (o.short_name) {
      EXPECT_TRUE(has(where, o.short_name)) << "varnel.1 lacks " << o.short_name;
    }
    if (o.value) {
      EXPECT_TRUE(has(where, o.value)) << "varnel.1 lacks " << o.name << "'s " << o.value;
    }
    flags.insert(o.name);
    if (o.short_name) flags.insert(o.short_name);
  }
  // The reverse direction, for the OPTIONS section. Words without a leading dash are names of
  // values and are left out; long and short forms are both in flags by now.
  for (const auto &h : opts)
    for (const auto &w : h)
      if (w.starts_with("-")) {
        EXPECT_TRUE(flags.count(w)) << "varnel.1 describes an option the tool lacks: " << w;
      }
}

// --help lists every subcommand and option of the tables, each at the start
// of its line, and the form after '='.
TEST(Usage, ListsEverySubcommandAndOption) {
  const std::string text = usage_text();
  // The newline and two spaces tie the name to the start of an entry, so a mention in running text
  // does not count. The space behind it keeps a longer word with the same beginning from matching.
  for (const Subcommand &c : subcommands())
    EXPECT_NE(text.find("\n  " + std::string(c.name) + " "), std::string::npos) << c.name;
  for (const Option &o : options()) {
    // These have no entry of their own in the list of options, so the pattern below would not fit
    // them.
    if (o.group == OptionGroup::OfSubcommand) continue;
    // A short form comes first, then the long one: -h and --help would give "-h, --help". The
    // value's name, if there is one, must follow after a single space.
    const std::string label = o.short_name ? std::string(o.short_name) + ", " + o.name : o.name;
    EXPECT_NE(text.find("\n  " + label + (o.value ? std::string(" ") + o.value : "")),
              std::string::npos)
        << o.name;
  }
  EXPECT_NE(text.find("--rate=768000"), std::string::npos);
  // The search is for any opening brace, so the help text cannot use one as ordinary text either.
  EXPECT_EQ(text.find("{"), std::string::npos) << "a mark left unreplaced";
}

// Every subcommand's word reads back as the step name it makes, and gives a
// JSON document exactly when its table entry says so: the round trip a line
// the parser accepts must survive.
TEST(Steps, NamesAndDocumentsComeFromTheTable) {
  // Each row is parsed as a line of its own, which list and udev-rule require. adc has three rows,
  // one per verb, so that each of its step kinds is checked against the single table entry they
  // share.
  const std::vector<std::vector<std::string>> lines = {{"init"},
                                                       {"open"},
                                                       {"tune", "7M"},
                                                       {"lp30", "on"},
                                                       {"att20", "off"},
                                                       {"swapiq", "on"},
                                                       {"filter", "1"},
                                                       {"adc", "read", "1"},
                                                       {"adc", "write", "1", "2"},
                                                       {"adc", "configure"},
                                                       {"fifo", "stop"},
                                                       {"eeprom", "dump"},
                                                       {"cmd", "56"},
                                                       {"state"},
                                                       {"info"},
                                                       {"session"},
                                                       {"list"},
                                                       {"udev-rule", "1209:0001"}};
  std::set<std::string> seen;
  for (const auto &words : lines) {
    const CommandLine line = read(words);
    ASSERT_EQ(line.error, "") << words[0];
    ASSERT_EQ(line.steps.size(), 1u) << words[0];
    // words[0] is a std::string, so this compares the text and not the addresses of two strings.
    EXPECT_EQ(step_name(line.steps[0]), words[0]);
    for (const Subcommand &c : subcommands())
      if (words[0] == c.name) {
        // gives_json judges the parsed step while json comes from the table, so the two have to
        // agree for each form of a subcommand.
        EXPECT_EQ(gives_json(line.steps[0]), c.json) << c.name;
      }
    seen.insert(words[0]);
  }
  // The 18 rows hold 16 different first words, and the set counts adc once. A subcommand added to
  // the table without a row here makes the sizes differ.
  EXPECT_EQ(seen.size(), subcommands().size()) << "a subcommand of the table is not tried here";
}

}  // namespace
}  // namespace varnel::tool
