// SPDX-License-Identifier: MIT
// The one path by which the control library talks to the receiver.
#include "transport.h"

#include <stdio.h>

#include "requests.hpp"

// libusb's result decides everything: a negative code is a failed transfer
// (stall, receiver gone, ...), 0 a completion without a data byte, n > 0 the
// number of bytes the receiver returned. Only a success writes the reply count.
// Built into the control library, which exports it (visibility default there).
extern "C" __attribute__((visibility("default"))) int RecvDatatoControlEndpoint(
    libusb_device_handle *handle, uint8_t request, uint16_t wValue, uint16_t wIndex,
    unsigned char *data, uint16_t length, uint8_t *count) {
  const int n = libusb_control_transfer(handle, varnel::kRequestTypeIn, request, wValue, wIndex,
                                        data, length, varnel::kTimeoutNone);
  if (n < 0) {
    printf(VARNEL_TRANSFER_FAILED_NOTICE);
    return 0;
  }
  if (n == 0) return 0;
  if (count != nullptr) *count = static_cast<uint8_t>(n);
  return 1;
}
