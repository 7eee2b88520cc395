// SPDX-License-Identifier: MIT
// Sample FIFO: three one-byte requests whose reply byte carries nothing.
#include "requests.hpp"
#include "send_setting.hpp"
#include "varnel_hw_ctrl.h"

extern "C" int StartFIFO(libusb_device_handle *handle) {
  return varnel::send_setting(handle, varnel::kReqFifoStart, 0, 0);
}

extern "C" int StopFIFO(libusb_device_handle *handle) {
  return varnel::send_setting(handle, varnel::kReqFifoStop, 0, 0);
}

extern "C" int InitializeFIFO(libusb_device_handle *handle) {
  return varnel::send_setting(handle, varnel::kReqFifoInit, 0, 0);
}
