// SPDX-License-Identifier: MIT
// A USB device's sysfs picture as the Linux kernel writes it, in the record
// format of umockdev_testbed_add_from_string: the usb_device with every
// attribute tools read (each value ends in a newline, as the kernel's do),
// its endpoint 0, and each interface with its endpoints. Everything but the
// place on the bus and the strings is read from the descriptors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace varnel::sim {

struct SysfsDevice {
  std::uint8_t bus = 1;
  std::uint8_t address = 1;
  // Ports from the root hub down, as in the device's name: "4.2" for 1-4.2.
  // Empty for the root hub, usbN.
  std::string ports;
  // The device descriptor, then the active configuration's descriptors.
  std::vector<std::uint8_t> descriptors;
  // The string descriptors by index from 1.
  std::vector<std::string> strings;
  // Downstream ports of a hub; 0 for a function.
  unsigned maxchild = 0;
};

// The name under /sys/bus/usb/devices: "usb1", "1-4.2".
std::string sysfs_name(const SysfsDevice &device);
// The host controller the root hub of a bus hangs from (a platform device
// "varnel-sim.0" for bus 1, driver "varnel-sim"), and its record.
std::string host_controller_path(std::uint8_t bus);
std::string host_controller_record(std::uint8_t bus);
// The path below /sys: "/devices/platform/varnel-sim.0/usb1/1-4/1-4.2".
std::string sysfs_path(const SysfsDevice &device);
// The node below /dev: "bus/usb/001/002".
std::string usbfs_node(const SysfsDevice &device);

// The records of the device and its interfaces, the device first.
std::string sysfs_record(const SysfsDevice &device);

}  // namespace varnel::sim
