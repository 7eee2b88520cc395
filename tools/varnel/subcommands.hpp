// The subcommands, run in order in one process so that they share the
// control library's state, as one SDR host session does.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "command_line.hpp"
#include "device.hpp"
#include "libraries.hpp"

namespace varnel::tool {

// One run against one receiver: its options, the open receiver, the bound
// control library, and the host's flags for the three toggles.
class Tool {
 public:
  explicit Tool(Options o) : o_(std::move(o)) {}

  // Opens the receiver and loads the control library; false (said why)
  // when either fails.
  bool start() { return usb_.open(o_) && load_control(o_.libdir, &c_); }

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
  bool cmd_eeprom();
  bool cmd_raw(const Step &step);
  bool cmd_state();
  bool cmd_session();
  bool checked(const char *what, int result);

  Options o_;
  Connection usb_;
  Control c_;
  int32_t flag_lp30_ = 0, flag_att20_ = 0, flag_swapiq_ = 0;
};

}  // namespace varnel::tool
