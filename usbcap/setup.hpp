// SPDX-License-Identifier: MIT
// The setup packet of a USB control transfer: what the receiver model
// answers, the capture writer records and the host tool shows.
#pragma once

#include <cstdint>

namespace varnel::usb {

// The 8 setup bytes of a control transfer, as they go on the wire.
struct Setup {
  std::uint8_t bmRequestType = 0;
  std::uint8_t bRequest = 0;
  std::uint16_t wValue = 0;
  std::uint16_t wIndex = 0;
  std::uint16_t wLength = 0;

  bool is_in() const { return (bmRequestType & 0x80) != 0; }
};

}  // namespace varnel::usb
