// SPDX-License-Identifier: MIT
// The host tool run as a user runs it, against this process's virtual
// receiver: what each subcommand says (one result line), what --json,
// --quiet and the choice of receiver do to standard output and error, and
// what reached the receiver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "requests.hpp"
#include "tool_test.hpp"
#include "umockdev.hpp"

namespace varnel::test {
namespace {

using nlohmann::json;

class HostTool : public ToolTest {
 protected:
  std::size_t sent(std::uint8_t code) {
    std::size_t n = 0;
    for (const auto &f : trace()) n += f.setup.bRequest == code;
    return n;
  }
};

// The lines of standard output that are not empty.
std::vector<std::string> shown(const std::string &out) {
  std::vector<std::string> kept;
  for (const std::string &l : lines(out))
    if (!l.empty()) kept.push_back(l);
  return kept;
}

// Each subcommand's one result line, and the request that shows it ran.
struct ResultCase {
  const char *name;
  std::vector<std::string> args;
  std::string line;  // a regular expression for the whole last line
  std::uint8_t request;
  std::size_t times;
};
void PrintTo(const ResultCase &c, std::ostream *os) { *os << c.name; }
class ResultLine : public HostTool, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(ResultLine, LastLineOnStandardOutput) {
  const ResultCase &c = GetParam();
  const ToolRun r = varnel(c.args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> out = shown(r.out);
  ASSERT_FALSE(out.empty());
  EXPECT_TRUE(std::regex_match(out.back(), std::regex(c.line))) << out.back();
  EXPECT_EQ(sent(c.request), c.times);
}

// The default unit's corrected clock is 61,440,000 - 1,500 Hz.
INSTANTIATE_TEST_SUITE_P(
    Subcommands, ResultLine,
    ::testing::Values(
        ResultCase{"filter_by_command_48",
                   {"filter", "3"},
                   "filter: code 3 \\(0x0003\\) sent with command 48",
                   kReqFilterCode,
                   1},
        ResultCase{"filter_wide",
                   {"filter", "200"},
                   "filter: code 200 \\(0x00C8\\) sent with SetExtIOfilters",
                   kReqFilterCode,
                   1},
        // The edges of what command 48's widened byte carries unchanged.
        ResultCase{"filter_last_positive_byte",
                   {"filter", "127"},
                   "filter: code 127 \\(0x007F\\) sent with command 48",
                   kReqFilterCode,
                   1},
        ResultCase{"filter_first_byte_that_widens",
                   {"filter", "128"},
                   "filter: code 128 \\(0x0080\\) sent with SetExtIOfilters",
                   kReqFilterCode,
                   1},
        ResultCase{"filter_widened_byte",
                   {"filter", "65408"},
                   "filter: code 65408 \\(0xFF80\\) sent with command 48",
                   kReqFilterCode,
                   1},
        ResultCase{"fifo_start", {"fifo", "start"}, "fifo: sample FIFO started", kReqFifoStart, 1},
        ResultCase{"fifo_stop", {"fifo", "stop"}, "fifo: sample FIFO stopped", kReqFifoStop, 1},
        ResultCase{"fifo_init", {"fifo", "init"}, "fifo: sample FIFO initialised", kReqFifoInit, 1},
        ResultCase{"adc_configure",
                   {"adc", "configure"},
                   "adc: the ADC register table programmed",
                   kReqAdcWrite,
                   15},
        // The NCO's frequency is word x clock / 2^32.
        ResultCase{"tune_below_the_clock",
                   {"tune", "7.05M"},
                   "tune: 7050000 Hz against a sampling clock of 61438500 Hz; NCO word "
                   "0x1D602F00, actual frequency 7050000.00 Hz",
                   kReqTune,
                   1},
        ResultCase{"tune_above_the_clock",
                   {"tune", "100M"},
                   "tune: 100000000 Hz is at or above the 61438500 Hz sampling clock: it wraps "
                   "around and tunes like 38561500 Hz; NCO word 0xA0AD4559, actual frequency "
                   "38561499.99 Hz",
                   kReqTune,
                   1},
        // 0 set bits: the word goes out with 0x60, 0x60 x clock / 2^32 = 1.37 Hz.
        ResultCase{"tune_exactly_the_clock",
                   {"tune", "61438500"},
                   "tune: 61438500 Hz is at or above the 61438500 Hz sampling clock: it wraps "
                   "around and tunes like 0 Hz; NCO word 0x00000060, actual frequency 1.37 Hz",
                   kReqTune,
                   1},
        ResultCase{"tune_negative",
                   {"tune", "-1"},
                   "tune: -1 Hz is negative: taken as 4294967295 Hz it wraps around the 61438500 "
                   "Hz sampling clock and tunes like 55710795 Hz; NCO word 0xE8224C80, actual "
                   "frequency 55710794.99 Hz",
                   kReqTune,
                   1},
        ResultCase{"tune_in_gigahertz",
                   {"tune", "0.1G"},
                   "tune: 100000000 Hz is at or above .* tunes like 38561500 Hz; .*",
                   kReqTune,
                   1},
        // cmd: the raw bytes and what they mean.
        ResultCase{"cmd_sampling_clock",
                   {"open", "cmd", "56"},
                   "cmd 56: result 1, buffer 24 7A A9 03: sampling clock 61438500 Hz",
                   kReqTune,
                   0},
        ResultCase{"cmd_global_level",
                   {"cmd", "37"},
                   "cmd 37: result 1, buffer 00 00 A0 BF: global level -1.2500 dB",
                   kReqEepromRead,
                   1},
        ResultCase{"cmd_hardware_version",
                   {"cmd", "11"},
                   "cmd 11: result 1, buffer 01 05: hardware version 1.50",
                   kReqEepromRead,
                   1},
        ResultCase{"cmd_filter_code_widened",
                   {"cmd", "48", "0x80"},
                   "cmd 48: result 1, buffer 80: filter code 0xFF80",
                   kReqFilterCode,
                   1},
        ResultCase{"cmd_low_pass_in",
                   {"cmd", "6", "1"},
                   "cmd 6: result 1, buffer 01: 30 MHz low-pass filter in \\(state 1\\); front end "
                   "0x01, level factor .*",
                   kReqFrontEnd,
                   1},
        ResultCase{"cmd_adc_write",
                   // Only registers of the table, which adc configure fills.
                   {"adc", "configure", "cmd", "52", "0xDF", "0x12"},
                   "cmd 52: result 1, buffer DF 12: ADC register 0xDF := 0x12",
                   kReqAdcWrite,
                   16},
        ResultCase{"cmd_swap_iq",
                   {"cmd", "55", "1"},
                   "cmd 55: result 1, buffer 01: I/Q swap on",
                   kReqTune,
                   0},
        ResultCase{"eeprom_dump",
                   {"eeprom", "dump"},
                   "USB firmware version: 1.05",
                   kReqFirmwareVersion,
                   1},
        ResultCase{"info",
                   {"info"},
                   "info: control library .*/libvarnel_hw_ctrl.so.1.0; loader library not "
                   "loaded \\(init loads it\\)",
                   kReqEepromRead,
                   2}),
    [](const auto &info) { return std::string(info.param.name); });

// A number the dispatcher does not run is said to be one, and sends nothing.
TEST_F(HostTool, CmdSaysWhenANumberIsNoCommand) {
  const ToolRun r = varnel({"cmd", "4", "7"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(shown(r.out).back(),
            "cmd 4: result 0, buffer 07: 4 is not a command Cmd_ExtIO handles (it handles 3, 6, "
            "7, 9, 11, 27, 37, 38, 39, 48, 51, 52, 55, 56); nothing was sent");
  EXPECT_TRUE(trace().empty());
}

// --json: standard output is one document and nothing else; the libraries'
// lines and the tool's own go to standard error.
struct Document {
  const char *name;
  std::vector<std::string> args;
  void (*check)(const json &);
  const char *on_stderr;  // a line that must be there instead
};
void PrintTo(const Document &c, std::ostream *os) { *os << c.name; }
class JsonDocument : public HostTool, public ::testing::WithParamInterface<Document> {};

TEST_P(JsonDocument, AloneOnStandardOutput) {
  const Document &c = GetParam();
  const ToolRun r = varnel(c.args);
  EXPECT_EQ(r.status, 0) << r.err;
  json doc;
  ASSERT_NO_THROW(doc = json::parse(r.out)) << r.out;  // throws on anything around it
  c.check(doc);
  EXPECT_NE(r.err.find(c.on_stderr), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Json, JsonDocument,
    ::testing::Values(
        Document{"state_after_open",
                 {"--json", "open", "state"},
                 [](const json &d) {
                   EXPECT_EQ(d.size(), 57u);
                   EXPECT_EQ(d.at("IsOpenedHw"), 1);
                   EXPECT_EQ(d.at("hwConfigurationCode"), 0x80);
                   EXPECT_EQ(d.at("freqSamplingXiloffset"), -1500);
                   EXPECT_EQ(d.at("indexADS4142_45").size(), 15u);
                 },
                 "Varnel hardware version is: 1.5"},
        Document{"info",
                 {"info", "--json"},
                 [](const json &d) {
                   EXPECT_EQ(d.at("receiver").at("serial"), "VRN-SIM-0001");
                   EXPECT_EQ(d.at("hardware_version"), 1.5);
                   EXPECT_EQ(d.at("usb_firmware_version"), 1.05);
                   EXPECT_EQ(d.at("clock_offset_hz"), -1500);
                   EXPECT_EQ(d.at("levels_db"),
                             (json{{"global", -1.25}, {"low_pass", 0.5}, {"attenuator", 20.5}}));
                   EXPECT_TRUE(d.at("warnings").empty());
                   EXPECT_TRUE(d.at("libraries").at("loader").is_null());
                 },
                 "varnel: receiver 1209:0001 serial VRN-SIM-0001 at bus 1 address 2, path 1-1"},
        Document{"list",
                 {"--json", "list"},
                 [](const json &d) {
                   ASSERT_EQ(d.size(), 1u);
                   EXPECT_EQ(d[0], (json{{"bus", 1},
                                         {"address", 2},
                                         {"path", "1-1"},
                                         {"vid", "1209"},
                                         {"pid", "0001"},
                                         {"serial", "VRN-SIM-0001"},
                                         {"manufacturer", "Varnel"},
                                         {"product", "Varnel virtual receiver"},
                                         {"access", "ok"}}));
                 },
                 ""}),
    [](const auto &info) { return std::string(info.param.name); });

// list reads descriptors only: not one vendor request.
TEST_F(HostTool, ListSendsNoVendorRequest) {
  const ToolRun r = varnel({"list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(shown(r.out),
            (std::vector<std::string>{"list: 1 receiver 1209:0001",
                                      "  1-1      bus 1 address 2  1209:0001  serial VRN-SIM-0001  "
                                      "Varnel / Varnel virtual receiver  ok"}));
  EXPECT_TRUE(trace().empty());
}

// list with no receiver of the IDs fails, as a script testing for one needs;
// the listing (or the empty array) is still given.
struct EmptyListCase {
  const char *name;
  std::vector<std::string> args;
  std::string out;
};
void PrintTo(const EmptyListCase &c, std::ostream *os) { *os << c.name; }
class EmptyList : public HostTool, public ::testing::WithParamInterface<EmptyListCase> {};

TEST_P(EmptyList, ExitsOne) {
  std::vector<std::string> argv{VARNEL_TOOL, "--device", "1234:5678"};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  const ToolRun r = run_tool(argv, true);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, GetParam().out);
  EXPECT_TRUE(trace().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Forms, EmptyList,
    ::testing::Values(EmptyListCase{"text", {"list"}, "list: 0 receivers 1234:5678\n"},
                      EmptyListCase{"json", {"--json", "list"}, "[]\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// --quiet: the result lines and nothing else, neither the libraries' lines
// nor the tool's commentary.
TEST_F(HostTool, QuietLeavesTheResults) {
  const ToolRun r = varnel({"--quiet", "open", "lp30", "on", "fifo", "start"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> out = shown(r.out);
  ASSERT_EQ(out.size(), 3u) << r.out;
  EXPECT_TRUE(out[0].starts_with("open: result 1;"));
  EXPECT_TRUE(out[1].starts_with("lp30: on;"));
  EXPECT_EQ(out[2], "fifo: sample FIFO started");
}

// An error still reaches standard error under --quiet and --json.
TEST_F(HostTool, ErrorsStayOnStandardError) {
  device.on(kReqTune, sim::Reply::fail(LIBUSB_ERROR_PIPE));
  for (const char *mode : {"--quiet", "--json"}) {
    std::vector<std::string> args{mode, "tune", "7M"};
    if (std::string(mode) == "--json") args.push_back("state");
    const ToolRun r = varnel(args);
    EXPECT_EQ(r.status, 1) << mode;
    EXPECT_EQ(r.out, "") << mode;
    EXPECT_NE(r.err.find("varnel: request 0xF2 (wValue 0xD955, wIndex 0x1D2A) failed: "
                         "LIBUSB_ERROR_PIPE"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("varnel: tune 7000000 Hz failed (result 0)"), std::string::npos) << r.err;
  }
}

// The one receiver chosen by each form, or refused when none matches: the
// refusal lists what is there and sends nothing.
struct Choice {
  const char *name;
  std::vector<std::string> options;
  int status;
  std::string err;  // the start of standard error; empty: none
};
void PrintTo(const Choice &c, std::ostream *os) { *os << c.name; }
class Choosing : public HostTool, public ::testing::WithParamInterface<Choice> {};

TEST_P(Choosing, OneReceiverOrNone) {
  const Choice &c = GetParam();
  std::vector<std::string> args = c.options;
  args.push_back("cmd");
  args.push_back("11");
  const ToolRun r = varnel(args);
  EXPECT_EQ(r.status, c.status) << r.err;
  if (c.err.empty()) {
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(sent(kReqEepromRead), 1u);
    EXPECT_NE(r.out.find("varnel: receiver 1209:0001 serial VRN-SIM-0001 at bus 1 address 2, "
                         "path 1-1"),
              std::string::npos)
        << r.out;
  } else {
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    EXPECT_TRUE(trace().empty());
  }
}

const std::string kThere =
    "; the receivers 1209:0001 there are:\n  1-1      bus 1 address 2  1209:0001  serial "
    "VRN-SIM-0001  Varnel / Varnel virtual receiver\n";

INSTANTIATE_TEST_SUITE_P(
    Forms, Choosing,
    ::testing::Values(
        Choice{"serial_exact", {"--serial", "VRN-SIM-0001"}, 0, ""},
        Choice{"serial_prefix", {"--serial", "VRN-SIM"}, 0, ""},
        Choice{"path", {"--path", "1-1"}, 0, ""},
        Choice{"bus_and_address", {"--bus", "1", "--address", "2"}, 0, ""},
        Choice{"serial_unknown",
               {"--serial", "VRN-SIM-0002"},
               1,
               "varnel: no receiver 1209:0001 with a serial number 'VRN-SIM-0002' or beginning "
               "so" +
                   kThere},
        // A prefix is a beginning, not any part.
        Choice{"serial_middle",
               {"--serial", "SIM"},
               1,
               "varnel: no receiver 1209:0001 with a serial number 'SIM' or beginning so" + kThere},
        Choice{"path_elsewhere",
               {"--path", "1-2"},
               1,
               "varnel: no receiver at path 1-2 with IDs 1209:0001" + kThere},
        Choice{"address_elsewhere",
               {"--bus", "1", "--address", "3"},
               1,
               "varnel: no receiver at bus 1 address 3 with IDs 1209:0001" + kThere},
        Choice{"path_and_serial_disagree",
               {"--path", "1-1", "--serial", "X"},
               1,
               "varnel: no receiver at path 1-1 with IDs 1209:0001 with a serial number 'X' or "
               "beginning so" +
                   kThere}),
    [](const auto &info) { return std::string(info.param.name); });

// eeprom dump --out writes the 80 bytes exactly; a file that cannot be
// written is one line and status 1.
TEST_F(HostTool, EepromBackupHoldsTheEightyBytes) {
  sim::Calibration unit;
  unit.clock_offset_Hz = 77;
  unit.global_level_dB = -3.5f;
  const sim::Eeprom bytes = sim::make_eeprom(unit);
  device.receiver.eeprom = bytes;
  char path[] = "/tmp/varnel-backup.XXXXXX";
  close(mkstemp(path));
  const ToolRun r = varnel({"--quiet", "eeprom", "dump", "--out", path});
  EXPECT_EQ(r.status, 0) << r.err;
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> written((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  unlink(path);
  EXPECT_EQ(written, std::vector<char>(bytes.begin(), bytes.end()));
  EXPECT_EQ(shown(r.out), std::vector<std::string>{"eeprom: 80 bytes 0x4000..0x404F written to " +
                                                   std::string(path) + " (varnel --sim --eeprom " +
                                                   path + " loads them)"});

  // Written where --eeprom cannot read it back: the line suggests no command.
  const ToolRun null = varnel({"--quiet", "eeprom", "dump", "--out", "/dev/null"});
  EXPECT_EQ(null.status, 0) << null.err;
  EXPECT_EQ(shown(null.out),
            std::vector<std::string>{"eeprom: 80 bytes 0x4000..0x404F written to /dev/null"});

  const ToolRun bad = varnel({"eeprom", "dump", "--out", "/nonexistent/unit.eeprom"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(lines(bad.err), std::vector<std::string>{"varnel: eeprom dump: cannot write "
                                                     "/nonexistent/unit.eeprom: No such file or "
                                                     "directory"});
}

// An erased EEPROM: info warns, the JSON has null levels and version -1.1.
TEST_F(HostTool, InfoWarnsOfAnErasedEeprom) {
  device.receiver.eeprom.fill(0xFF);
  const ToolRun r = varnel({"--json", "info"});
  EXPECT_EQ(r.status, 0) << r.err;
  const json d = json::parse(r.out);
  EXPECT_EQ(d.at("levels_db"),
            (json{{"global", nullptr}, {"low_pass", nullptr}, {"attenuator", nullptr}}));
  EXPECT_EQ(d.at("hardware_version"), -1.1);
  ASSERT_EQ(d.at("warnings").size(), 1u);
  EXPECT_NE(r.err.find("varnel: info: warning: the EEPROM reads as erased (all 80 bytes 0xFF)"),
            std::string::npos)
      << r.err;
}

// A level that is not a number on an otherwise programmed unit.
TEST_F(HostTool, InfoWarnsOfALevelThatIsNotFinite) {
  const unsigned char nan[4] = {0x00, 0x00, 0xC0, 0x7F};
  std::copy(nan, nan + 4, device.receiver.eeprom.begin() + (kEepromLowPassLevel - kEepromBlock));
  const ToolRun r = varnel({"info"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines(r.err), std::vector<std::string>{"varnel: info: warning: the low-pass level at "
                                                   "0x402C is not a finite number: the level "
                                                   "factor cannot be formed"});
  EXPECT_NE(r.out.find("low-pass level nan dB"), std::string::npos) << r.out;
}

// An infinite level cannot form the level factor either: info warns as it
// does for NaN, and shows the level as it is.
struct InfiniteLevel {
  unsigned char bytes[4];
  const char *shown;
};
// Named by what info shows: the bytes and pointer would make a ctest name
// that changes from one build to the next.
void PrintTo(const InfiniteLevel &c, std::ostream *os) { *os << c.shown; }

class InfoInfiniteLevel : public HostTool, public ::testing::WithParamInterface<InfiniteLevel> {};

TEST_P(InfoInfiniteLevel, Warns) {
  const InfiniteLevel &c = GetParam();
  std::copy(c.bytes, c.bytes + 4,
            device.receiver.eeprom.begin() + (kEepromAttenLevel - kEepromBlock));
  const ToolRun r = varnel({"info"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines(r.err), std::vector<std::string>{"varnel: info: warning: the attenuator level "
                                                   "at 0x4030 is not a finite number: the level "
                                                   "factor cannot be formed"});
  EXPECT_NE(r.out.find(std::string("attenuator level ") + c.shown + " dB"), std::string::npos)
      << r.out;
}

INSTANTIATE_TEST_SUITE_P(Levels, InfoInfiniteLevel,
                         ::testing::Values(InfiniteLevel{{0x00, 0x00, 0x80, 0x7F}, "inf"},
                                           InfiniteLevel{{0x00, 0x00, 0x80, 0xFF}, "-inf"}));

// A session names the part that met a receiver that stopped answering: each
// part of it runs as a step of its own.
struct SessionFault {
  const char *name;
  std::uint8_t code;  // the first request with this code gets no reply
  const char *step;
};
void PrintTo(const SessionFault &c, std::ostream *os) { *os << c.name; }
class SessionStep : public HostTool, public ::testing::WithParamInterface<SessionFault> {};

TEST_P(SessionStep, NamesThePartThatFailed) {
  const SessionFault &c = GetParam();
  device.on(c.code, sim::Reply::hang());
  const ToolRun r = varnel({"--quiet", "--timeout", "0.5", "session"});
  EXPECT_EQ(r.status, 1);
  const std::string prefix = std::string("varnel: ") + c.step + ": receiver not answering";
  bool named = false;
  for (const std::string &line : lines(r.err)) named |= line.starts_with(prefix);
  EXPECT_TRUE(named) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Parts, SessionStep,
                         ::testing::Values(SessionFault{"upload", kReqConfigBegin, "init"},
                                           SessionFault{"firmware_version", kReqFirmwareVersion,
                                                        "open"},
                                           SessionFault{"tuning", kReqTune, "tune"}),
                         [](const auto &info) { return std::string(info.param.name); });

// Standard output as a script reads it: no empty line (the first one
// included, also under --quiet), each library message on a line of its own
// (they begin with a newline and end without one), the last line ended.
struct LinesCase {
  const char *name;
  std::vector<std::string> args;
  std::uint8_t stalled;  // a request the receiver stalls, 0 for none
  std::string line;      // a whole line standard output must hold
};
void PrintTo(const LinesCase &c, std::ostream *os) { *os << c.name; }
class OutputLines : public HostTool, public ::testing::WithParamInterface<LinesCase> {};

TEST_P(OutputLines, OneLineEachAndNoEmptyOne) {
  const LinesCase &c = GetParam();
  if (c.stalled) device.on(c.stalled, sim::Reply::fail());
  const ToolRun r = varnel(c.args);
  ASSERT_FALSE(r.out.empty()) << r.err;
  EXPECT_NE(r.out.front(), '\n') << r.out;
  EXPECT_EQ(r.out.back(), '\n') << r.out;
  EXPECT_EQ(r.out.find("\n\n"), std::string::npos) << r.out;
  const std::vector<std::string> out = lines(r.out);
  EXPECT_NE(std::find(out.begin(), out.end(), c.line), out.end()) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, OutputLines,
    ::testing::Values(LinesCase{"open", {"open"}, 0, "Varnel hardware version is: 1.5"},
                      LinesCase{
                          "quiet_open",
                          {"--quiet", "open"},
                          0,
                          "open: result 1; hardware 1.50, USB firmware 1.05, front end 0x80, level "
                          "factor 1.594043"},
                      LinesCase{"message_after_the_tools_line",
                                {"eeprom", "dump"},
                                kReqEepromRead,
                                "USB control transfer failed towards the Varnel: "},
                      LinesCase{"message_before_the_tools_line",
                                {"eeprom", "dump"},
                                kReqEepromRead,
                                "eeprom 0x4020 word: 00 00 00 00"},
                      // A stalled reply is said as such, not read as a 0x00 reply.
                      LinesCase{"fifo_restart_query_stalled",
                                {"init"},
                                kReqFifoRestartQuery,
                                "init: FIFO restart query stalled (LIBUSB_ERROR_PIPE): no restart"},
                      LinesCase{"configuration_status_stalled",
                                {"init"},
                                kReqConfigStatus,
                                "init: configuration status request stalled (LIBUSB_ERROR_PIPE): "
                                "status 0"}),
    [](const ::testing::TestParamInfo<LinesCase> &info) { return std::string(info.param.name); });

// --version on each tool: the project's version, exit 0, nothing else.
TEST(Version, EveryToolGivesTheProjectVersion) {
  for (const char *tool : {VARNEL_TOOL, VARNEL_SIM_TOOL, VARNEL_IMAGE_TOOL}) {
    const ToolRun r = run_tool({tool, "--version"}, false);
    const std::string name = std::string(tool).substr(std::string(tool).rfind('/') + 1);
    EXPECT_EQ(r.status, 0) << tool;
    EXPECT_EQ(r.out, name + " " VARNEL_VERSION "\n");
    EXPECT_EQ(r.err, "");
  }
}

// The upload's bar on a terminal of each width: every drawing (between
// carriage returns and newlines) as wide as the terminal less a column,
// and the bar ends full. A window of 0 columns (a pty nobody sized) leaves
// the width to COLUMNS, which counts only as a decimal number up to 1000;
// a wider window counts as 1000 columns.
struct BarCase {
  int window;           // stty cols
  const char *columns;  // COLUMNS, or null for none
  int width;            // the terminal width the bar must fit
};

void PrintTo(const BarCase &c, std::ostream *os) {
  *os << "cols " << c.window << " COLUMNS=" << (c.columns ? c.columns : "(unset)");
}

class ProgressBar : public ::testing::TestWithParam<BarCase> {};

TEST_P(ProgressBar, FitsTheTerminal) {
  const BarCase &c = GetParam();
  const std::string columns =
      c.columns ? "COLUMNS=\"" + std::string(c.columns) + "\" " : "unset COLUMNS; ";
  const std::string run = "script -qec 'stty rows 0 cols " + std::to_string(c.window) + "; " +
                          columns + VARNEL_TOOL + " --sim init' /dev/null";
  std::FILE *p = popen(run.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char chunk[4096];
  std::size_t total = 0;  // all of it read, 4 MB of it kept
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, p)) > 0; total += n)
    if (out.size() < (4u << 20)) out.append(chunk, n);
  EXPECT_LT(total, 4u << 20) << "a bar of that width writes that much";
  EXPECT_EQ(pclose(p), 0) << out.substr(0, 4096);
  std::set<std::size_t> widths;
  std::string last_bar;
  std::size_t from = 0;
  while (from <= out.size()) {
    const std::size_t end = std::min(out.find_first_of("\r\n", from), out.size());
    const std::string piece = out.substr(from, end - from);
    if (piece.starts_with("upload [")) {
      widths.insert(piece.size());
      last_bar = piece;
    }
    from = end + 1;
  }
  // One width throughout, short of the last column.
  ASSERT_EQ(widths.size(), 1u) << out.substr(0, 4096);
  EXPECT_LT(*widths.begin(), static_cast<std::size_t>(c.width)) << out.substr(0, 4096);
  EXPECT_GE(*widths.begin(), static_cast<std::size_t>(c.width) - 2) << out.substr(0, 4096);
  EXPECT_NE(last_bar.find("100%"), std::string::npos) << last_bar;
  EXPECT_EQ(last_bar.find(' ', 8), last_bar.find(']') + 1) << last_bar;  // no gap left in the bar
}

INSTANTIATE_TEST_SUITE_P(Widths, ProgressBar,
                         ::testing::Values(BarCase{24, nullptr, 24}, BarCase{60, nullptr, 60},
                                           BarCase{200, nullptr, 200}, BarCase{200, "2000000", 200},
                                           BarCase{5000, nullptr, 1000}, BarCase{0, nullptr, 80},
                                           BarCase{0, "100", 100}, BarCase{0, "1000", 1000},
                                           BarCase{0, "1001", 80}, BarCase{0, "2000000", 80},
                                           BarCase{0, "99999999999999999999", 80},
                                           BarCase{0, "100x", 80}, BarCase{0, "-100", 80},
                                           BarCase{0, " 100", 80}, BarCase{0, "0", 80}));

}  // namespace
}  // namespace varnel::test
