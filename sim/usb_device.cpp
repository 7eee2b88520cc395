// SPDX-License-Identifier: MIT
#include "usb_device.hpp"

#include <libusb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "hub.hpp"

namespace varnel::sim {

namespace {

// Chapter 9 request codes and descriptor types the receiver answers.
enum : std::uint8_t {
  kGetStatus = 0x00,
  kClearFeature = 0x01,
  kSetFeature = 0x03,
  kSetAddress = 0x05,
  kGetDescriptor = 0x06,
  kGetConfiguration = 0x08,
  kSetConfiguration = 0x09,
  kGetInterface = 0x0A,
  kSetInterface = 0x0B,
};
enum : std::uint8_t {
  kDescDevice = 1,
  kDescConfig = 2,
  kDescString = 3,
  kDescQualifier = 6,
};
constexpr std::size_t kDeviceDescriptorSize = 18;

std::vector<std::uint8_t> string_descriptor(const std::vector<std::string> &strings,
                                            std::uint8_t index) {
  if (index == 0) return {4, kDescString, 0x09, 0x04};  // English (US)
  if (index > strings.size()) return {};
  std::vector<std::uint8_t> d{0, kDescString};
  for (char c : strings[index - 1]) {
    d.push_back(static_cast<std::uint8_t>(c));
    d.push_back(0);
  }
  d[0] = static_cast<std::uint8_t>(d.size());
  return d;
}

}  // namespace

std::vector<std::uint8_t> descriptors(const UsbIdentity &id) {
  const std::uint8_t lo_vid = id.vid & 0xFF, hi_vid = id.vid >> 8;
  const std::uint8_t lo_pid = id.pid & 0xFF, hi_pid = id.pid >> 8;
  return {// Device: USB 2.0, vendor specific, 64-byte endpoint 0, one configuration.
          18, kDescDevice, 0x00, 0x02, 0xFF, 0x00, 0x00, 64, lo_vid, hi_vid, lo_pid, hi_pid, 0x00,
          0x01, 1, 2, 3, 1,
          // Configuration 1: one interface, bus powered, 500 mA.
          9, kDescConfig, 25, 0, 1, 1, 0, 0x80, 250,
          // Interface 0: vendor class, one endpoint.
          9, 4, 0, 0, 1, 0xFF, 0x00, 0x00, 0,
          // Endpoint 0x81: bulk IN, 512 bytes, the I/Q sample stream.
          7, 5, 0x81, 0x02, 0x00, 0x02, 0};
}

std::string receiver_serial(std::size_t k) {
  char serial[32];
  std::snprintf(serial, sizeof serial, "VRN-SIM-%04zu", k + 1);
  return serial;
}

// The string descriptor carries each character as one UTF-16 unit of the
// byte's value: printable ASCII keeps that the same in every reader.
std::string serial_problem(const std::string &serial) {
  if (serial.empty() || serial.size() > kSerialMax)
    return "a serial number has 1 to " + std::to_string(kSerialMax) + " characters";
  for (char c : serial)
    if (c < 0x20 || c > 0x7E) return "a serial number is printable ASCII";
  return {};
}

std::vector<std::string> receiver_strings(const std::string &serial) {
  return {"Varnel", "Varnel virtual receiver", serial};
}

// A real device's USB core: descriptors and the chapter 9 requests, and a
// hub's class requests; anything it has no answer for stalls.
int standard_request(const SysfsDevice &usb, const std::vector<bool> &connected,
                     const usb::Setup &s, unsigned char *data) {
  const std::vector<std::uint8_t> &desc = usb.descriptors;
  auto reply = [&](const std::vector<std::uint8_t> &bytes) {
    if (bytes.empty()) return static_cast<int>(LIBUSB_ERROR_PIPE);
    const int n = static_cast<int>(std::min<std::size_t>(bytes.size(), s.wLength));
    std::memcpy(data, bytes.data(), n);
    return n;
  };
  if ((s.bmRequestType & 0x60) == 0x20 && !connected.empty()) {
    const auto bytes = hub_class_request(s, connected);
    if (!bytes) return LIBUSB_ERROR_PIPE;
    return s.is_in() ? reply(*bytes) : 0;
  }
  if ((s.bmRequestType & 0x60) != 0) return LIBUSB_ERROR_PIPE;
  if (s.is_in()) {
    switch (s.bRequest) {
      case kGetStatus:
        // Self or bus powered as the configuration says; no remote wakeup, no halt.
        return reply({static_cast<std::uint8_t>((desc[kDeviceDescriptorSize + 7] >> 6) & 1), 0});
      case kGetConfiguration:
        return reply({1});
      case kGetInterface:
        return reply({0});
      case kGetDescriptor: {
        const std::uint8_t type = s.wValue >> 8, index = s.wValue & 0xFF;
        if (type == kDescDevice && index == 0)
          return reply({desc.begin(), desc.begin() + kDeviceDescriptorSize});
        if (type == kDescConfig && index == 0)
          return reply({desc.begin() + kDeviceDescriptorSize, desc.end()});
        if (type == kDescString) return reply(string_descriptor(usb.strings, index));
        if (type == kDescQualifier)  // the same device at the other speed
          return reply({10, kDescQualifier, desc[2], desc[3], desc[4], desc[5], desc[6], desc[7],
                        desc[17], 0});
        return LIBUSB_ERROR_PIPE;
      }
      default:
        return LIBUSB_ERROR_PIPE;
    }
  }
  switch (s.bRequest) {
    case kClearFeature:
    case kSetFeature:
    case kSetAddress:
    case kSetConfiguration:
    case kSetInterface:
      return s.wLength == 0 ? 0 : LIBUSB_ERROR_PIPE;
    default:
      return LIBUSB_ERROR_PIPE;
  }
}

std::optional<Access> access_named(const std::string &name) {
  if (name == "seat") return Access::Seat;
  if (name == "rule") return Access::Rule;
  if (name == "none") return Access::None;
  return std::nullopt;
}

}  // namespace varnel::sim
