// SPDX-License-Identifier: MIT
// The tool's subcommands, read and checked in full before the receiver is
// opened: a typing error anywhere on the line sends no request at all.
#pragma once

#include <cstdint>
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
// is set for -h or --help, version for --version; either ends the reading there.
struct CommandLine {
  Options options;
  std::vector<Step> steps;
  bool help = false;
  bool version = false;
  std::string error;
};
CommandLine parse_command_line(int argc, const char *const *argv);

}  // namespace varnel::tool
