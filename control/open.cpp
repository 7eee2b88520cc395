// SPDX-License-Identifier: MIT
// Open sequence and version readout: brings a freshly configured receiver
// into its working state.
#include <stdio.h>
#include <unistd.h>

#include "frontend_code.hpp"
#include "requests.hpp"
#include "varnel_hw_ctrl.h"
#include "versions.hpp"

extern "C" float VRNhwVersion(libusb_device_handle *handle) {
  unsigned char bytes[2] = {0, 0};
  uint8_t count = 0;
  if (!EEPROMread(handle, bytes, varnel::kEepromHwVersion, varnel::kHwVersionBytes, &count) ||
      count != varnel::kHwVersionBytes)
    return 0.0f;
  return varnel::hw_version_from_bytes(bytes[0], bytes[1]);
}

// The reply buffer is cleared first: a receiver that returns only the major
// byte reads as minor number 0.
extern "C" float USBfwVersion(libusb_device_handle *handle) {
  unsigned char bytes[2] = {0, 0};
  uint8_t count = 0;
  if (!RecvDatatoControlEndpoint(handle, varnel::kReqFirmwareVersion, 0, 0, bytes,
                                 varnel::kFirmwareVersionBytes, &count))
    return 0.0f;
  return varnel::fw_version_from_bytes(bytes[0], bytes[1]);
}

// Every step runs whatever the earlier ones gave; only the last front-end
// request decides the result, and IsOpenedHw is set on every path.
extern "C" int OpenHW(libusb_device_handle *handle, int32_t rate) {
  hwVersion = VRNhwVersion(handle);
  printf("\nVarnel hardware version is: %.1f", static_cast<double>(hwVersion));
  fwUSBversion = USBfwVersion(handle);
  printf("\nVarnel USB fw version is: %.1f", static_cast<double>(fwUSBversion));
  ConfigureADS4142_45(handle);
  sleep(1);  // the ADC settles after its registers are written
  InitExtIO(handle);
  ReadEEPROMallOffsetLevels(handle, rate);
  GetEEPROM_LOoffset(handle);
  const int result = DefaultFrontEndConfiguration(handle);
  hwConfigurationCode = varnel::kCodeOpened;
  offsetLevel = CompensateLevel(hwConfigurationCode);
  swapIQchannels = 0;
  IsOpenedHw = 1;
  return result;
}
