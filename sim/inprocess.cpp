// SPDX-License-Identifier: MIT
#include "inprocess.hpp"

namespace varnel::sim {

// Defines libusb's transfer and close calls and sleep under their real names, so code in this
// process that binds to them reaches the single Device returned by fake instead of hardware or a
// real wait.
Device &fake() {
  static Device device;
  return device;
}

libusb_device_handle *fake_handle() {
  static int token;
  return reinterpret_cast<libusb_device_handle *>(&token);
}

}  // namespace varnel::sim

using varnel::sim::fake;

extern "C" int libusb_control_transfer(libusb_device_handle *, uint8_t bmRequestType,
                                       uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                       unsigned char *data, uint16_t wLength,
                                       unsigned int timeout) {
  const varnel::sim::Setup setup{bmRequestType, bRequest, wValue, wIndex, wLength};
  // No unanswered flag is passed, so a hang returns LIBUSB_ERROR_TIMEOUT at once.
  return fake().transfer(setup, data, timeout);
}

extern "C" void libusb_close(libusb_device_handle *handle) { fake().record_close(handle); }

// The protocol's pauses are counted, not waited for.
extern "C" unsigned int sleep(unsigned int seconds) {
  fake().record_sleep(seconds);
  return 0;
}
