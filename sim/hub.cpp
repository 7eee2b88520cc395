// SPDX-License-Identifier: MIT
#include "hub.hpp"

#include <sys/utsname.h>

#include <cstdio>

namespace varnel::sim {

namespace {

constexpr std::uint8_t kHubClass = 0x09;
constexpr std::uint8_t kDescHub = 0x29;

// The hub's status-change endpoint reports one bit per port and one for the hub.
std::uint8_t status_bytes(unsigned ports) { return static_cast<std::uint8_t>((ports + 1 + 7) / 8); }

std::vector<std::uint8_t> hub(std::uint16_t vid, std::uint16_t pid, std::uint16_t bcd_device,
                              std::uint8_t manufacturer, std::uint8_t product, std::uint8_t serial,
                              std::uint8_t max_power_2mA, unsigned ports) {
  return {// Device: USB 2.0 hub with a single transaction translator.
          18, 1, 0x00, 0x02, kHubClass, 0x00, 0x01, 64, static_cast<std::uint8_t>(vid & 0xFF),
          static_cast<std::uint8_t>(vid >> 8), static_cast<std::uint8_t>(pid & 0xFF),
          static_cast<std::uint8_t>(pid >> 8), static_cast<std::uint8_t>(bcd_device & 0xFF),
          static_cast<std::uint8_t>(bcd_device >> 8), manufacturer, product, serial, 1,
          // Configuration 1: self powered, remote wakeup.
          9, 2, 25, 0, 1, 1, 0, 0xE0, max_power_2mA,
          // Interface 0: hub class, one endpoint.
          9, 4, 0, 0, 1, kHubClass, 0x00, 0x00, 0,
          // Endpoint 0x81: interrupt IN, the port status changes, every 256 ms.
          7, 5, 0x81, 0x03, status_bytes(ports), 0, 12};
}

// The kernel's version as Linux puts it in a root hub's bcdDevice: major, minor.
std::uint16_t kernel_version() {
  utsname u{};
  unsigned major = 0, minor = 0;
  if (uname(&u) == 0) std::sscanf(u.release, "%u.%u", &major, &minor);
  return static_cast<std::uint16_t>((major & 0xFF) << 8 | (minor & 0xFF));
}

}  // namespace

std::vector<std::uint8_t> root_hub_descriptors(unsigned ports) {
  // Linux's root hubs: serial 1 (the controller), product 2, manufacturer 3.
  return hub(kRootHubVid, kRootHubPid, kernel_version(), 3, 2, 1, 0, ports);
}

std::vector<std::uint8_t> hub_descriptors(unsigned ports) {
  return hub(kHubVid, kHubPid, 0x0100, 1, 2, 0, 50, ports);
}

std::vector<std::string> root_hub_strings() {
  utsname u{};
  const std::string release = uname(&u) == 0 ? u.release : "";
  return {"varnel-sim.0", "varnel-sim host controller", "Linux " + release + " varnel-sim"};
}

std::vector<std::string> hub_strings() { return {"varnel-sim", "USB 2.0 hub"}; }

std::optional<std::vector<std::uint8_t>> hub_class_request(const usb::Setup &s,
                                                           const std::vector<bool> &connected) {
  enum : std::uint8_t { kGetStatus = 0, kClearFeature = 1, kSetFeature = 3, kGetDescriptor = 6 };
  const unsigned ports = static_cast<unsigned>(connected.size());
  const bool to_port = (s.bmRequestType & 0x1F) == 3;  // recipient "other": a port
  if (to_port && (s.wIndex < 1 || s.wIndex > ports)) return std::nullopt;
  if (!s.is_in()) {
    if (s.wLength != 0 || (s.bRequest != kSetFeature && s.bRequest != kClearFeature))
      return std::nullopt;
    return std::vector<std::uint8_t>{};
  }
  if (s.bRequest == kGetDescriptor && !to_port && (s.wValue >> 8) == kDescHub) {
    // Ports individually powered and protected; devices removable; power
    // good 100 ms after switching on.
    const std::uint8_t bitmap = status_bytes(ports);
    std::vector<std::uint8_t> d{static_cast<std::uint8_t>(7 + 2 * bitmap),
                                kDescHub,
                                static_cast<std::uint8_t>(ports),
                                0x09,
                                0x00,
                                50,
                                100};
    d.insert(d.end(), bitmap, 0x00);  // DeviceRemovable
    d.insert(d.end(), bitmap, 0xFF);  // PortPwrCtrlMask
    return d;
  }
  if (s.bRequest == kGetStatus && !to_port) return std::vector<std::uint8_t>{0, 0, 0, 0};
  if (s.bRequest == kGetStatus) {
    // Powered; with a device: connected, enabled, high speed. Nothing changed.
    const std::uint16_t status = connected[s.wIndex - 1] ? 0x0503 : 0x0100;
    return std::vector<std::uint8_t>{static_cast<std::uint8_t>(status & 0xFF),
                                     static_cast<std::uint8_t>(status >> 8), 0, 0};
  }
  return std::nullopt;
}

}  // namespace varnel::sim
