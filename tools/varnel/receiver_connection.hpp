// SPDX-License-Identifier: MIT
// The receiver for the run: found by VID:PID or by its place on the bus,
// opened with libusb and its interface 0 claimed; and --sim, which hands the
// line to the launcher varnel-sim to run again as a child that sees the
// virtual receiver.
#pragma once

#include <string>

#include "command_line.hpp"
#include "varnel_host.h"

namespace varnel::tool {

class Connection {
 public:
  Connection() = default;
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;
  // Releases the interface and closes the receiver, if open.
  ~Connection();

  // Opens the one receiver the options choose, says which, and starts the
  // --pcap capture. 0 when open; else it has complained and gives the exit
  // status: 2 when several receivers match and none was chosen (they are
  // listed) or the --pcap file cannot be written, 1 for none (what there
  // is, is listed) or a failure to open.
  int open(const Options &o);
  varnel_host_receiver *receiver() const { return receiver_; }

 private:
  varnel_host_receiver *receiver_ = nullptr;
};

// The host library's choice for the options.
varnel_host_choice choice_for(const Options &o);

// What the options ask for, for "no receiver ..." and "several ...".
std::string wanted(const Options &o);

// One line for a receiver, as list shows it.
std::string described(const varnel_host_device *device);

// The host library's detail of its last failure: a libusb call's as
// "WHAT: LIBUSB_ERROR_X (text)" and its hint, any other as the line itself.
void complain_of_host(int error);

// The line for a library that cannot be loaded, with the hint where it
// names the places tried.
void complain_of_library();

// Whether this process is the child that the launcher started for --sim
// (launch.hpp).
bool is_sim_child();

// Replaces this process with the launcher varnel-sim, which sets up the
// virtual receiver (with --eeprom's contents) and runs this tool with argv
// again as its child: the exit status is the child's, or 2 when the launcher
// or the virtual receiver cannot be set up. The launcher is the one next to
// this executable (an installed bindir), else the build tree's
// (tools/varnel-sim/ beside tools/varnel/). Returns 2 when neither is there,
// 1 when one is there but cannot be run (E2BIG for a line near ARG_MAX).
int run_sim(const Options &o, int argc, const char *const *argv);

}  // namespace varnel::tool
