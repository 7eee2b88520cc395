// The receiver for the run: found by VID:PID or by its place on the bus,
// opened with libusb and its interface 0 claimed; and the --sim parent, which
// holds a virtual receiver and runs the tool again as a child that sees it.
#pragma once

#include <libusb.h>

#include <string>
#include <vector>

#include "command_line.hpp"

namespace varnel::tool {

class Connection {
 public:
  Connection() = default;
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;
  // Releases the interface and closes the receiver, if open.
  ~Connection();

  // Opens the receiver the options name, says which, and starts the --pcap
  // capture. On failure it complains (with a hint) and returns false.
  bool open(const Options &o);
  libusb_device_handle *handle() const { return handle_; }

 private:
  libusb_context *ctx_ = nullptr;
  libusb_device_handle *handle_ = nullptr;
};

// Whether this process is the child that --sim runs.
bool is_sim_child();

// Sets up the virtual receiver (with --eeprom's contents) and runs the tool
// as a child with child_args; the child's exit status, or 2 when the
// virtual receiver cannot be set up.
int run_sim(const Options &o, std::vector<std::string> child_args);

}  // namespace varnel::tool
