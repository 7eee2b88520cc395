// SPDX-License-Identifier: MIT
// The receivers on the bus as `varnel list` shows them, and the choice of
// one by --serial, --path, --bus/--address and --device. Everything here
// reads descriptors only: a receiver is opened to read its strings and to
// learn whether this user may, never claimed, and no vendor request is sent.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command_line.hpp"

namespace varnel::tool {

// A receiver found on the bus, as list shows it.
struct ListedReceiver {
  libusb_device *device = nullptr;  // referenced while its Bus lives
  int bus = 0, address = 0;
  std::string path;  // port path, 1-4.2
  std::uint16_t vid = 0, pid = 0;
  std::optional<std::string> serial, manufacturer, product;  // UTF-8
  // "ok", "busy" (a driver holds interface 0), "no permission", or
  // "error: LIBUSB_ERROR_NAME" from opening it; empty when not tried.
  std::string access;
};

// The devices on the bus that the options let through, before --serial:
// those with the VID:PID (the build's, or --device); with --path or
// --bus/--address the one at that place if it has those IDs. A device with
// other IDs at that place is kept apart, to be named, never opened.
class Bus {
 public:
  Bus() = default;
  Bus(const Bus &) = delete;
  Bus &operator=(const Bus &) = delete;
  ~Bus();

  // Lists the devices; false (said why) when libusb cannot.
  bool scan(const Options &o);
  libusb_context *context() const { return ctx_; }
  // What sits at the place --path or --bus/--address names when it is not
  // a receiver (a hub, the root hub, another vendor's device): IDs and the
  // kernel's copy of its strings.
  const std::vector<ListedReceiver> &others_there() const { return others_; }

  // The receivers that --serial lets through: an exact serial number, else
  // the ones whose serial begins with it. open_each: every one is opened
  // for its strings and access (list); else the strings come from sysfs
  // where it has them and access stays empty.
  std::vector<ListedReceiver> matching(const Options &o, bool open_each);

 private:
  libusb_context *ctx_ = nullptr;
  libusb_device **list_ = nullptr;
  std::vector<ListedReceiver> found_;
  std::vector<ListedReceiver> others_;
};

// When the place the options name holds a device that is not a receiver:
// says so in one line naming it (IDs and strings) and gives true.
bool told_not_a_receiver(const Bus &bus, const Options &o);

// Opens the receiver to read its strings and tell its access, then closes it.
void read_strings(ListedReceiver *r);

// "1-4.2"; "usb1" for bus 1's root hub, as the kernel names it; empty when
// libusb cannot tell.
std::string port_path(libusb_device *device);

// One line: path, bus and address, IDs, serial, strings, access. Bytes of
// the strings that are not printable are shown as \xNN.
std::string describe(const ListedReceiver &r);

// What the options asked for, for "no receiver ..." and "several ...".
std::string wanted(const Options &o);

}  // namespace varnel::tool
