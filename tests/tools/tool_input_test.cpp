// Bad input to the host tool and the image tool: one line on standard error,
// exit status 2, and for the host tool not one request to the receiver. The
// tool runs as a child that sees a virtual receiver, so the receiver's trace
// shows whatever it would have sent, and an opened receiver would show in its
// first line on standard output.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "requests.hpp"
#include "run_tool.hpp"
#include "umockdev.hpp"
#include "virtual_receiver_test.hpp"

namespace varnel::test {
namespace {

enum class Which { Host, Image };

struct BadInput {
  const char *name;
  Which tool;
  std::vector<std::string> args;
  std::string message;  // the whole line, without the tool's name
};
void PrintTo(const BadInput &c, std::ostream *os) { *os << c.name; }

std::string device_ids() {
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x:%04x", sim::kPlaceholderVid, sim::kPlaceholderPid);
  return ids;
}

class Tools : public VirtualReceiverTest {
 protected:
  ToolRun varnel(const std::vector<std::string> &args) {
    std::vector<std::string> argv{VARNEL_TOOL, "--device", device_ids()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_tool(argv, true);
  }
};

class Rejected : public Tools, public ::testing::WithParamInterface<BadInput> {};

TEST_P(Rejected, OneLineStatusTwoNothingSent) {
  const BadInput &c = GetParam();
  ToolRun r;
  if (c.tool == Which::Host) {
    r = varnel(c.args);
  } else {
    std::vector<std::string> argv{VARNEL_IMAGE_TOOL};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    r = run_tool(argv, false);
  }
  EXPECT_EQ(r.status, 2);
  const std::string tool = c.tool == Which::Host ? "varnel: " : "varnel-image: ";
  EXPECT_EQ(lines(r.err), std::vector<std::string>{tool + c.message}) << r.err;
  EXPECT_EQ(r.out, "");  // not even the line that names the opened receiver
  EXPECT_TRUE(trace().empty());
}

const std::string kFrequencyHelp = " (give Hz, or k / M, e.g. 7050000, 7050k, 7.05M)";
const std::string kFrequencyRange = " (SetHWLO takes -2147483648 to 2147483647 Hz)";

INSTANTIATE_TEST_SUITE_P(
    Input, Rejected,
    ::testing::Values(
        // Numbers that are not numbers.
        BadInput{"tune_word",
                 Which::Host,
                 {"tune", "abc"},
                 "tune: not a frequency: 'abc'" + kFrequencyHelp},
        BadInput{"tune_exponent",
                 Which::Host,
                 {"tune", "7e6"},
                 "tune: not a frequency: '7e6'" + kFrequencyHelp},
        BadInput{"tune_two_points",
                 Which::Host,
                 {"tune", "7.0.5M"},
                 "tune: not a frequency: '7.0.5M'" + kFrequencyHelp},
        BadInput{"tune_nan",
                 Which::Host,
                 {"tune", "nan"},
                 "tune: not a frequency: 'nan'" + kFrequencyHelp},
        BadInput{"tune_blank",
                 Which::Host,
                 {"tune", " 7050000"},
                 "tune: not a frequency: ' 7050000'" + kFrequencyHelp},
        BadInput{"tune_missing", Which::Host, {"tune"}, "tune wants a frequency (e.g. tune 7.05M)"},
        BadInput{"tune_fraction_of_a_hertz",
                 Which::Host,
                 {"tune", "7.0500005M"},
                 "tune: not a whole number of hertz: '7.0500005M'"},
        // Beyond the signed 32 bits of SetHWLO's frequency, either side.
        BadInput{"tune_above_int32",
                 Which::Host,
                 {"tune", "2147483648"},
                 "tune: frequency out of range: '2147483648'" + kFrequencyRange},
        BadInput{"tune_above_int32_in_MHz",
                 Which::Host,
                 {"tune", "2147.483648M"},
                 "tune: frequency out of range: '2147.483648M'" + kFrequencyRange},
        BadInput{"tune_below_int32",
                 Which::Host,
                 {"tune", "-2147483649"},
                 "tune: frequency out of range: '-2147483649'" + kFrequencyRange},
        BadInput{"tune_huge",
                 Which::Host,
                 {"tune", "99999999999999999999999"},
                 "tune: frequency out of range: '99999999999999999999999'" + kFrequencyRange},
        // A bad word late on the line: the earlier subcommands do not run either.
        BadInput{"bad_word_after_init",
                 Which::Host,
                 {"init", "open", "tune", "3G"},
                 "tune: not a frequency: '3G'" + kFrequencyHelp},
        BadInput{"adc_register_256",
                 Which::Host,
                 {"adc", "read", "256"},
                 "adc read: not a register: '256' (0 to 255)"},
        BadInput{"adc_register_negative",
                 Which::Host,
                 {"adc", "read", "-1"},
                 "adc read: not a register: '-1' (0 to 255)"},
        BadInput{"adc_register_bare_hex_prefix",
                 Which::Host,
                 {"adc", "read", "0x"},
                 "adc read: not a register: '0x' (0 to 255)"},
        BadInput{"adc_value_0x100",
                 Which::Host,
                 {"adc", "write", "0x25", "0x100"},
                 "adc write: not a byte value: '0x100' (0 to 255)"},
        BadInput{"adc_write_missing_value",
                 Which::Host,
                 {"adc", "write", "0x25"},
                 "adc wants: read REG | write REG VALUE | configure"},
        BadInput{"filter_65536",
                 Which::Host,
                 {"filter", "65536"},
                 "filter: not a filter code: '65536' (0 to 65535)"},
        BadInput{"filter_negative",
                 Which::Host,
                 {"filter", "-1"},
                 "filter: not a filter code: '-1' (0 to 65535)"},
        BadInput{"filter_word",
                 Which::Host,
                 {"filter", "wide"},
                 "filter: not a filter code: 'wide' (0 to 65535)"},
        BadInput{"cmd_byte_256",
                 Which::Host,
                 {"cmd", "9", "1", "256"},
                 "cmd: not a buffer byte: '256' (-128 to 255)"},
        BadInput{"cmd_33_bytes",
                 Which::Host,
                 {"cmd", "9",  "0",  "1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "9",
                  "10",  "11", "12", "13", "14", "15", "16", "17", "18", "19", "20", "21",
                  "22",  "23", "24", "25", "26", "27", "28", "29", "30", "31", "32"},
                 "cmd takes at most 32 buffer bytes"},
        BadInput{"cmd_number_beyond_int32",
                 Which::Host,
                 {"cmd", "4294967296"},
                 "cmd wants a command number and up to 32 bytes, not '4294967296'"},
        BadInput{"toggle_state", Which::Host, {"lp30", "yes"}, "lp30 wants on or off"},
        BadInput{"fifo_verb", Which::Host, {"fifo", "flush"}, "fifo wants start, stop or init"},
        BadInput{"eeprom_verb", Which::Host, {"eeprom", "write"}, "eeprom wants dump"},
        BadInput{"rate_44100",
                 Which::Host,
                 {"--rate", "44100", "init"},
                 "--rate takes 1536000 or 768000, not '44100'"},
        BadInput{"rate_missing",
                 Which::Host,
                 {"init", "--rate"},
                 "option --rate needs a value (see varnel --help)"},
        BadInput{"bus_300",
                 Which::Host,
                 {"--bus", "300", "init"},
                 "--bus wants a number from 0 to 255, not '300'"},
        BadInput{"device_malformed",
                 Which::Host,
                 {"--device", "12:xyz", "init"},
                 "--device wants VID:PID in hex, e.g. 1209:0001, not '12:xyz'"},
        BadInput{"unknown_subcommand",
                 Which::Host,
                 {"init", "reboot"},
                 "unknown subcommand: 'reboot' (see varnel --help)"},
        BadInput{"unknown_option",
                 Which::Host,
                 {"--verbose", "init"},
                 "unknown option: --verbose (see varnel --help)"},
        BadInput{"no_subcommand", Which::Host, {}, "no subcommand given (see varnel --help)"},
        // The virtual receiver's own launch is refused before it exists.
        BadInput{"sim_bad_frequency",
                 Which::Host,
                 {"--sim", "init", "tune", "-"},
                 "tune: not a frequency: '-'" + kFrequencyHelp},
        BadInput{"sim_missing_eeprom_file",
                 Which::Host,
                 {"--sim", "--eeprom", "/nonexistent/unit.eeprom", "init"},
                 "cannot open EEPROM file /nonexistent/unit.eeprom"},
        // The image tool.
        BadInput{"check_missing_file",
                 Which::Image,
                 {"check", "/nonexistent/image.bin"},
                 "cannot read /nonexistent/image.bin: No such file or directory"},
        BadInput{"check_directory", Which::Image, {"check", "/"}, "cannot read /: Is a directory"},
        // Opens, but every read fails.
        BadInput{"check_unreadable",
                 Which::Image,
                 {"check", "/proc/self/mem"},
                 "cannot read /proc/self/mem: Input/output error"},
        BadInput{"check_nothing",
                 Which::Image,
                 {"check"},
                 "check takes at least one FILE (varnel-image --help)"},
        BadInput{
            "make_unwritable",
            Which::Image,
            {"make", "1536000", "/nonexistent/image.bin"},
            "cannot write /nonexistent/image.bin: No such file or directory (varnel-image --help)"},
        BadInput{"make_bad_rate",
                 Which::Image,
                 {"make", "1536k", "/tmp/never-written.bin"},
                 "no image for rate '1536k': use 1536000 or 768000 (varnel-image --help)"},
        BadInput{"image_unknown_verb",
                 Which::Image,
                 {"verify", "x"},
                 "unknown verb 'verify': use make or check (varnel-image --help)"}),
    [](const auto &info) { return std::string(info.param.name); });

// The edges of each range are accepted and reach the receiver as given. A
// filter code of 128 to 0xFF7F once went through command 48, whose signed
// byte made 200 into 0xFFC8 on the wire.
TEST_F(Tools, EdgesOfTheRangesReachTheReceiverAsGiven) {
  const ToolRun r = varnel({"filter", "0x7F", "filter", "200", "filter", "65535", "tune",
                            "2147483647", "tune", "-2147483648", "cmd", "48", "-128"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::uint16_t> filters;
  std::size_t tunes = 0;
  for (const auto &f : trace()) {
    if (f.setup.bRequest == kReqFilterCode) filters.push_back(f.setup.wValue);
    if (f.setup.bRequest == kReqTune) ++tunes;
  }
  EXPECT_EQ(filters, (std::vector<std::uint16_t>{0x007F, 0x00C8, 0xFFFF, 0xFF80}));
  EXPECT_EQ(tunes, 2u);
  EXPECT_NE(r.out.find("\nVarnel local oscillator set at: -2147483648"), std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace varnel::test
