// SPDX-License-Identifier: MIT
// The receiver for the run: found by VID:PID or by its place on the bus,
// opened with libusb and its interface 0 claimed; and --sim, which hands the
// line to the launcher varnel-sim to run again as a child that sees the
// virtual receiver.
#pragma once

#include <libusb.h>

#include "command_line.hpp"
#include "receivers.hpp"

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
  libusb_device_handle *handle() const { return handle_; }
  // The receiver opened, as list shows it.
  const ListedReceiver &identity() const { return identity_; }

 private:
  Bus bus_;
  ListedReceiver identity_;
  libusb_device_handle *handle_ = nullptr;
};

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
