// SPDX-License-Identifier: MIT
// ADS4142/ADS4145 register access through the receiver: 0xEA writes a
// register and answers 0xEA, 0xEC reads one while register 0x00 holds 1.
#include "requests.hpp"
#include "varnel_hw_ctrl.h"

namespace {

struct AdcRegister {
  uint8_t address;
  uint8_t value;
};

// Programmed in this order at every open and on command 51.
constexpr AdcRegister kAdcTable[15] = {
    {0x00, 0x00}, {0x01, 0x00}, {0x03, 0x03}, {0x25, 0x00}, {0x26, 0x00},
    {0x3D, 0x20}, {0x3F, 0xAA}, {0x40, 0xA8}, {0x41, 0x00}, {0x42, 0x08},
    {0x43, 0x00}, {0x4A, 0x00}, {0xBF, 0x00}, {0xCF, 0x00}, {0xDF, 0x00},
};

// Register 0x00 = 1 makes the ADC's registers readable.
constexpr uint16_t kReadoutRegister = 0x00;

// The test reads the exported address column, so a host that changed it
// changes what is accepted; addresses above 0xFF never match.
bool in_table(uint16_t address) {
  for (uint8_t entry : indexADS4142_45) {
    if (entry == address) return true;
  }
  return false;
}

}  // namespace

extern "C" int WriteRegADS4142_45(libusb_device_handle *handle, uint16_t address, uint16_t value) {
  unsigned char ack = 0;
  uint8_t count = 0;
  if (!RecvDatatoControlEndpoint(handle, varnel::kReqAdcWrite, value, address, &ack, 1, &count))
    return 0;
  return ack == varnel::kAdcWriteAck ? 1 : 0;
}

extern "C" int ReadRegADS4142_45(libusb_device_handle *handle, uint16_t address,
                                 unsigned char *value) {
  uint8_t count = 0;
  return RecvDatatoControlEndpoint(handle, varnel::kReqAdcRead, 0, address, value, 1, &count);
}

extern "C" int ConfigureADS4142_45(libusb_device_handle *handle) {
  for (int i = 0; i < 15; ++i) {
    indexADS4142_45[i] = kAdcTable[i].address;
    registerADS4142_45[i] = kAdcTable[i].value;
  }
  int result = 0;
  for (int i = 0; i < 15; ++i) {
    result = WriteRegADS4142_45(handle, indexADS4142_45[i], registerADS4142_45[i]);
    if (!result) break;
  }
  return result;
}

extern "C" int WriteADCregister(libusb_device_handle *handle, uint16_t address, uint8_t value) {
  if (!in_table(address)) return 0;
  return WriteRegADS4142_45(handle, address, value);
}

extern "C" int ReadADCregister(libusb_device_handle *handle, uint16_t address,
                               unsigned char *value) {
  if (!in_table(address)) return 0;
  if (!WriteRegADS4142_45(handle, kReadoutRegister, 1)) return 0;
  unsigned char byte = 0;
  if (!ReadRegADS4142_45(handle, address, &byte)) return 0;
  if (!WriteRegADS4142_45(handle, kReadoutRegister, 0)) return 0;
  *value = byte;
  return 1;
}
