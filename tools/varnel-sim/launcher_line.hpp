// SPDX-License-Identifier: MIT
// The launcher's command line read in full before anything is plugged in:
// the bus, each receiver's capture, EEPROM file and faults, and the command.
// It builds no device, so a test or a fuzzer reads lines in-process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "usb_device.hpp"
#include "usb_id.hpp"

namespace varnel::launcher {

// One option that changes how a receiver answers, kept in the order given:
// a later rule for the same request replaces an earlier one.
struct Fault {
  enum class Kind {
    Stall,        // request n stalls
    StallCode,    // every request with code n stalls
    Empty,        // request n completes without a data byte
    Short,        // request n returns only `extra` bytes
    Corrupt,      // byte `extra` of request n's data is inverted
    Hang,         // request n is never answered
    HangCode,     // every request with code n is never answered
    UnplugAfter,  // the receiver is gone after request n
    Status,       // configuration status n after a good upload
    WrongAck,     // ADC register writes are acknowledged with 0x00
    NoFifoRestart,
  };
  Kind kind = Kind::Stall;
  std::uint64_t n = 0;
  std::uint64_t extra = 0;
  bool operator==(const Fault &) const = default;
};

struct ReceiverOptions {
  std::string pcap;                        // empty: no capture
  std::string eeprom;                      // the last --eeprom file named; empty: the default unit
  std::string serial;                      // --serial; empty: VRN-SIM-000K
  sim::Access access = sim::Access::Seat;  // --access
  std::vector<Fault> faults;
  bool operator==(const ReceiverOptions &) const = default;
};

struct LauncherLine {
  // Receiver K's options at K - 1: as many as the highest --receiver named, at least one.
  std::vector<ReceiverOptions> receiver{1};
  std::size_t receivers = 1;  // --receivers
  bool hub = false;
  std::uint16_t vid = usb::kPlaceholderVid, pid = usb::kPlaceholderPid;
  bool summary = false;
  bool plain = false;
  bool no_pauses = false;           // the driver libraries' pauses return at once, recorded
  std::string name = "varnel-sim";  // of the program the user ran (--for)
  bool for_tool = false;
  std::vector<std::string> command;
  bool help = false;     // -h or --help: the reading ends there
  bool version = false;  // --version: likewise
  std::string error;     // the one line (without the name) for exit status 2
  bool operator==(const LauncherLine &) const = default;
};

// Loads receiver K - 1's EEPROM file when --eeprom names it, in the order of
// the line; false with *error set ends the reading with that error.
using EepromLoader =
    std::function<bool(std::size_t receiver, const std::string &path, std::string *error)>;

LauncherLine parse_launcher_line(int argc, const char *const *argv,
                                 const EepromLoader &load_eeprom = {});

}  // namespace varnel::launcher
