// SPDX-License-Identifier: MIT
// The receivers on the bus and the choice of one by serial number, port
// path, bus and address, and IDs. Everything here reads descriptors only: a
// receiver is opened to read its strings and to learn whether this user may,
// never claimed, and no vendor request is sent.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varnel::host {

// What picks the receiver (varnel_host_choice, with the IDs resolved).
struct Choice {
  std::string serial;  // exact, or a prefix only one receiver's serial has
  std::string path;    // port path as sysfs names it: 1-4.2
  int bus = -1, address = -1;
  std::uint16_t vid = 0, pid = 0;
};

// A libusb context shared by a list and the receivers opened from it.
struct Context {
  libusb_context *ctx = nullptr;
  libusb_device **list = nullptr;
  ~Context();
};

// A device found on the bus, as the list shows it.
struct ListedReceiver {
  libusb_device *device = nullptr;  // referenced while its Context lives
  int bus = 0, address = 0;
  std::string path;  // port path, 1-4.2
  std::uint16_t vid = 0, pid = 0;
  std::optional<std::string> serial, manufacturer, product;  // UTF-8
  // "ok", "busy" (a driver holds interface 0), "no permission", or
  // "error: LIBUSB_ERROR_NAME" from opening it; empty when not tried.
  std::string access;
};

// The devices on the bus that the choice lets through, before its serial:
// those with its IDs; with a path or bus and address the one at that place
// if it has those IDs. A device with other IDs at that place is kept apart,
// to be named, never opened.
class Bus {
 public:
  // Lists the devices: 0, or the error (detail set).
  int scan(const Choice &choice);
  const std::shared_ptr<Context> &context() const { return context_; }
  // What sits at the place the choice names when it is not a receiver (a
  // hub, the root hub, another vendor's device): IDs and the kernel's copy
  // of its strings.
  const std::vector<ListedReceiver> &others_there() const { return others_; }

  // The receivers the choice's serial lets through: an exact serial number,
  // else the ones whose serial begins with it. open_each: every one is opened
  // for its strings and access; else the strings come from sysfs where it has
  // them and access stays empty.
  std::vector<ListedReceiver> matching(const Choice &choice, bool open_each);

 private:
  std::shared_ptr<Context> context_;
  std::vector<ListedReceiver> found_;
  std::vector<ListedReceiver> others_;
};

// The line for a place that holds a device that is not a receiver, naming it
// (IDs and strings); empty when the place holds none.
std::string not_a_receiver_line(const Bus &bus, const Choice &choice);

// A device a host opened itself, as the list would show it: IDs, place and
// the kernel's copy of its strings (nothing is sent to it); access "ok".
ListedReceiver identify(libusb_device *device);

// "1-4.2"; "usb1" for bus 1's root hub, as the kernel names it; empty when
// libusb cannot tell.
std::string port_path(libusb_device *device);

// One line: path, bus and address, IDs, serial, strings, access. Bytes of
// the strings that are not printable are shown as \xNN.
std::string describe(const ListedReceiver &r);

// What the choice asks for, for "no receiver ..." and "several ...".
std::string wanted(const Choice &choice);

}  // namespace varnel::host
