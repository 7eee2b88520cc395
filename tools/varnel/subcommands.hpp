// SPDX-License-Identifier: MIT
// The subcommands, run in order in one process so that they share the
// control library's state, as one SDR host session does.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "command_line.hpp"
#include "receiver_connection.hpp"

namespace varnel::tool {

// One run against one receiver: its options and the open receiver, whose
// control library the host library binds.
class Tool {
 public:
  explicit Tool(Options o) : o_(std::move(o)) {}

  // Opens the receiver and loads the control library: 0, or the exit
  // status when either fails (said why; Connection::open).
  int start();

  // Runs one subcommand and reports the failed transfers; false when it
  // failed or the receiver is gone.
  bool run(const Step &step);

 private:
  bool cmd_init();
  bool cmd_open();
  bool cmd_tune(std::int32_t frequency);
  bool cmd_toggle(Toggle which, bool on);
  bool cmd_filter(std::uint16_t code);
  bool cmd_adc(const Step &step);
  bool cmd_fifo(FifoVerb verb);
  bool cmd_eeprom(const std::string &out);
  bool cmd_info();
  bool cmd_raw(const Step &step);
  bool cmd_state();
  bool cmd_session();
  bool checked(const char *what, int result);

  varnel_host_receiver *rx() const { return usb_.receiver(); }

  Options o_;
  Connection usb_;
};

// varnel list: the receivers the options let through, one line each or as
// a JSON array; nothing is claimed and no library loaded. Exit status: 1
// when none is found.
int list_receivers(const Options &o);

// varnel udev-rule VID:PID: the rule file that gives plugdev and the local
// seat access to a receiver with those IDs. Exit status.
int print_udev_rule(const Step &step);

}  // namespace varnel::tool
