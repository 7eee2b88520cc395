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
  int bus = -1;
  int address = -1;
  std::string libdir;
  bool json = false;
};

struct Step {
  enum class Kind {
    Init,
    Open,
    Tune,
    Toggle,  // word lp30, att20 or swapiq, and on
    Filter,
    AdcRead,
    AdcWrite,
    AdcConfigure,
    Fifo,  // verb start, stop or init
    EepromDump,
    Cmd,
    State,
    Session,
  };
  Kind kind = Kind::State;
  std::string word;  // the subcommand as given (lp30, att20, swapiq for a toggle)
  std::string verb;  // fifo: start, stop or init
  bool on = false;
  std::int32_t frequency = 0;       // tune: what SetHWLO takes
  std::uint16_t code = 0;           // filter: the external filter code
  std::uint8_t reg = 0;             // adc
  std::uint8_t value = 0;           // adc write
  std::int32_t command = 0;         // cmd
  std::vector<std::uint8_t> bytes;  // cmd: at most 32
};

// Decimal, or hex after 0x, with an optional sign; nothing else (no blanks,
// no octal from a leading 0). False when malformed or beyond long long.
bool parse_integer(const std::string &text, long long *out);

// Hertz, or k / M for kilo- and megahertz ("Hz" may follow): 7050000,
// 7050k, 7.05M, -1. The result must be a whole number of hertz that fits the
// signed 32-bit frequency SetHWLO takes. Empty on success, else the reason.
std::string parse_frequency(const std::string &text, std::int32_t *hz);

// Reads every subcommand with its arguments. Empty on success, else one line
// (without "varnel: " and without a newline) naming the first bad word.
std::string parse_steps(const std::vector<std::string> &words, std::vector<Step> *steps);

}  // namespace varnel::tool
