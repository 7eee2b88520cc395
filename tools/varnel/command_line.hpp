// SPDX-License-Identifier: MIT
// The tool's subcommands, read and checked in full before the receiver is
// opened: a typing error anywhere on the line sends no request at all.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "varnel_usb_ids.h"

namespace varnel::tool {

// The options of the line: which receiver, the libraries' directory, what to record.
struct Options {
  bool sim = false;
  std::string pcap;
  std::string eeprom;
  std::int32_t rate = 1536000;
  // The receiver this build was configured for (VARNEL_USB_VID / VARNEL_USB_PID).
  std::uint16_t vid = VARNEL_USB_VID;
  std::uint16_t pid = VARNEL_USB_PID;
  bool by_vid_pid = false;
  int bus = -1;  // --bus and --address come together
  int address = -1;
  std::string serial;  // exact, or a prefix that only one receiver's serial has
  std::string path;    // port path as sysfs names it: 1-4.2
  std::string libdir;
  bool json = false;   // one JSON document on standard output, every other line on standard error
  bool quiet = false;  // results and errors only
  int receivers = 0;   // with --sim: how many virtual receivers; 0 = the launcher's default
  bool no_pauses = false;  // with --sim: the libraries' pauses return at once
  // How long each transfer waits for the receiver (--timeout), in ms; 0 for
  // ever. Far above the longest request of a healthy receiver (22 ms at
  // most on the virtual receiver under load, about 0.1 ms on real USB).
  static constexpr std::uint32_t kDefaultTimeoutMs = 5000;
  std::uint32_t timeout_ms = kDefaultTimeoutMs;
};

// The 30 MHz low-pass filter, the 20 dB attenuator and the I/Q swap: the
// host's three flags that the control library toggles.
enum class Toggle { Lp30, Att20, SwapIq };
enum class FifoVerb { Start, Stop, Init };

struct Step {
  enum class Kind {
    Init,
    Open,
    Tune,
    Toggle,
    Filter,
    AdcRead,
    AdcWrite,
    AdcConfigure,
    Fifo,
    EepromDump,
    Cmd,
    State,
    Session,
    List,
    Info,
    UdevRule,
  };
  Kind kind = Kind::State;
  Toggle toggle = Toggle::Lp30;  // toggle: which flag
  bool on = false;               // toggle: the state wished for
  FifoVerb fifo = FifoVerb::Start;
  std::int32_t frequency = 0;       // tune: what SetHWLO takes
  std::uint16_t code = 0;           // filter: the external filter code
  std::uint8_t reg = 0;             // adc
  std::uint8_t value = 0;           // adc write
  std::int32_t command = 0;         // cmd
  std::vector<std::uint8_t> bytes;  // cmd: at most 32
  std::string out;                  // eeprom dump --out: the file for the 80 bytes
  std::uint16_t vid = 0, pid = 0;   // udev-rule
};

// Whether the step's result is a JSON document under --json.
bool gives_json(const Step &step);

// The subcommand's word as typed (lp30, adc, fifo, ...), for the lines that name it.
const char *step_name(const Step &step);
const char *toggle_name(Toggle toggle);

// The whole line read: the options and the subcommands, or the one line
// (without "varnel: ") that tells what is wrong, for exit status 2. help
// is set for -h or --help, version for -V or --version; either ends the
// reading there.
struct CommandLine {
  Options options;
  std::vector<Step> steps;
  bool help = false;
  bool version = false;
  std::string error;
};
CommandLine parse_command_line(int argc, const char *const *argv);

// The words of the line that belong to the subcommands, read one by one.
class Words;
// The line being read, for an option to put its value in.
struct Reading;

// One subcommand: the word, what follows it, whether it gives a JSON
// document under --json, and its usage. The parser, the step names, the
// usage text and the manual's check all read the one table of them.
struct Subcommand {
  const char *name;       // as typed
  const char *arguments;  // as the usage shows them; "" for none
  bool json;
  const char *help;  // '\n' starts a continuation line
  // The kinds of step it makes (a bit per Step::Kind); a toggle's word
  // makes its own toggle.
  std::uint32_t kinds;
  Toggle toggle;
  // Reads the arguments into the step: empty, or the line that says what is wrong.
  std::string (*parse)(Words &words, Step *step);
};
std::span<const Subcommand> subcommands();

// Where the usage lists an option: among those that choose the receiver,
// the others, or with its subcommand (eeprom dump --out).
enum class OptionGroup { Choosing, General, OfSubcommand };

// One option: its long and short names, the value it takes (nullptr for
// none; "--name VALUE" or "--name=VALUE") and its usage.
struct Option {
  const char *name;
  const char *short_name;  // nullptr for none
  const char *value;
  OptionGroup group;
  const char *help;  // '\n' starts a continuation line; {ids} is the build's VID:PID,
                     // {receivers} the launcher's most receivers
  // Takes the value into the line: empty, or the line that says what is wrong.
  std::string (*apply)(const std::string &value, Reading &reading);
};
std::span<const Option> options();

// The whole of --help.
std::string usage_text();

}  // namespace varnel::tool
