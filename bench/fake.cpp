// SPDX-License-Identifier: MIT
#include "fake.hpp"

#include <cstring>

#include "requests.hpp"

namespace varnel::bench {
namespace {

// EEPROM contents 0x4000 to 0x404F of a calibrated unit: hardware version 1.5,
// levels -1.25 / 0.5 / 20.5 dB, clock offset -1,500 Hz; unused bytes 0xFF.
constexpr std::uint8_t kEeprom[80] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0x24, 0xFA, 0xFF, 0xFF, 0x00, 0x00, 0xA0, 0xBF, 0x00, 0x00, 0x00, 0x3F,
    0x00, 0x00, 0xA4, 0x41, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x05, 0xFF, 0xFF};

// Replies of the one-byte requests: the ADC write is acknowledged with its own
// code, a configuration succeeds and asks for the FIFO restart, the firmware
// is 1.05; everything else answers 1.
constexpr std::uint8_t kConfigured = 1;
constexpr std::uint8_t kRestartFifo = 1;

std::uint64_t transfers = 0;

}  // namespace

libusb_device_handle *fake_handle() {
  static int token;
  return reinterpret_cast<libusb_device_handle *>(&token);
}

std::uint64_t fake_transfers() { return transfers; }

}  // namespace varnel::bench

using namespace varnel;

extern "C" int libusb_control_transfer(libusb_device_handle *, uint8_t bmRequestType,
                                       uint8_t bRequest, uint16_t wValue, uint16_t,
                                       unsigned char *data, uint16_t wLength, unsigned int) {
  ++bench::transfers;
  if ((bmRequestType & 0x80) == 0 || wLength == 0) return wLength;
  switch (bRequest) {
    case kReqEepromRead: {
      const unsigned offset = static_cast<uint16_t>(wValue - kEepromBlock);
      if (offset + wLength > sizeof bench::kEeprom) return LIBUSB_ERROR_PIPE;
      std::memcpy(data, bench::kEeprom + offset, wLength);
      return wLength;
    }
    case kReqFirmwareVersion:
      data[0] = 1;
      if (wLength > 1) data[1] = 5;
      return wLength > 1 ? 2 : 1;
    case kReqAdcWrite:
      data[0] = kAdcWriteAck;
      return 1;
    case kReqConfigStatus:
      data[0] = bench::kConfigured;
      return 1;
    case kReqFifoRestartQuery:
      data[0] = bench::kRestartFifo;
      return 1;
    default:
      data[0] = 1;
      return 1;
  }
}

extern "C" void libusb_close(libusb_device_handle *) {}

// The protocol's pauses are skipped: the measurement is of everything else.
extern "C" unsigned int sleep(unsigned int) { return 0; }
