// SPDX-License-Identifier: MIT
// The control library's settings: requests whose one-byte reply carries nothing.
#pragma once

#include "transport.h"

namespace varnel {

// A setting in wValue and wIndex (tuning word, front-end element, filter
// code) or a FIFO command; returns the transport's result.
inline int send_setting(libusb_device_handle *handle, uint8_t request, uint16_t wValue,
                        uint16_t wIndex) {
  unsigned char reply = 0;
  uint8_t count = 0;
  return RecvDatatoControlEndpoint(handle, request, wValue, wIndex, &reply, 1, &count);
}

}  // namespace varnel
