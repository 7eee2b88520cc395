// SPDX-License-Identifier: MIT
// The receiver as a USB device: its identity on the bus, its descriptors and
// string descriptors, and the USB core's answers to the chapter 9 requests
// (and a hub's class requests) that every device on the bus gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "setup.hpp"
#include "sysfs_record.hpp"
#include "usb_id.hpp"

namespace varnel::sim {

// The IDs it shows unless told otherwise (usb_id.hpp).
using usb::kPlaceholderPid;
using usb::kPlaceholderVid;

struct UsbIdentity {
  std::uint16_t vid = kPlaceholderVid;
  std::uint16_t pid = kPlaceholderPid;
  std::uint8_t bus = 1;
  std::uint8_t address = 2;
};

// Who may open a receiver's device node, as udev leaves it. Seat: the
// project's rule with its uaccess tag, the user at the seat (whoever runs the
// bus) has an ACL entry beside group plugdev (root:plugdev 0660). Rule: the
// same without a seat, group plugdev alone. None: no rule of the project's,
// udev's default for USB devices (root:root 0664: anyone may read, only root
// write, and libusb opens for writing). Hubs are always as None.
enum class Access { Seat, Rule, None };
// By its name on the launcher's line: seat, rule, none.
std::optional<Access> access_named(const std::string &name);

// The descriptors the receiver reports: device, then the configuration with its
// vendor-class interface and the bulk IN endpoint of the sample stream.
std::vector<std::uint8_t> descriptors(const UsbIdentity &id);

// Receiver k's serial number (k from 0): VRN-SIM-0001, VRN-SIM-0002, ...
std::string receiver_serial(std::size_t k);
// Why `serial` cannot be a receiver's serial number (a string descriptor of
// printable ASCII, 1 to kSerialMax characters), in words; empty when it can.
inline constexpr std::size_t kSerialMax = 126;
std::string serial_problem(const std::string &serial);
// The receiver's strings by index from 1: manufacturer, product, serial.
std::vector<std::string> receiver_strings(const std::string &serial);

// A standard request to `device` (a hub when connected is not empty:
// connected[p - 1] tells whether port p has a device), answered into `data`
// (wLength bytes): the bytes it returns, or LIBUSB_ERROR_PIPE for a stall.
int standard_request(const SysfsDevice &device, const std::vector<bool> &connected,
                     const usb::Setup &setup, unsigned char *data);

}  // namespace varnel::sim
