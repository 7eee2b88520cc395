// SPDX-License-Identifier: MIT
// Calibration store: EEPROM reads through request 0xA2 and the compiled-in
// reference level of each output sample rate.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "eeprom.hpp"
#include "rates.hpp"
#include "requests.hpp"
#include "sampling_clock.hpp"
#include "varnel_hw_ctrl.h"

namespace {

struct RefLevel {
  int32_t rate;
  float level_dB;
};
constexpr RefLevel kRefLevels[] = {
    {384000, 5.4f}, {varnel::kRate768000, 6.2f}, {varnel::kRate1536000, 5.3f}};
constexpr int32_t kRateWithMessage = varnel::kRate1536000;

// Scratch buffers are cleared before every request, so bytes a short reply did
// not fill read as 0 instead of leftover heap. Length 0 still gets one byte so
// the request goes out with wLength 0 and comes back empty.
unsigned char *scratch(uint16_t length) {
  const size_t size = length == 0 ? 1 : length;
  auto *buffer = static_cast<unsigned char *>(malloc(size));
  if (buffer != nullptr) memset(buffer, 0, size);
  return buffer;
}

}  // namespace

extern "C" int EEPROMread(libusb_device_handle *handle, unsigned char *destination,
                          uint16_t address, uint16_t length, uint8_t *count) {
  unsigned char *buffer = scratch(length);
  *count = 0;
  if (buffer == nullptr) return 0;
  const int ok =
      RecvDatatoControlEndpoint(handle, varnel::kReqEepromRead, address, 0, buffer, length, count);
  if (ok) memcpy(destination, buffer, length);
  free(buffer);
  return ok;
}

// Whatever length says, at most four bytes (one single) are decoded, and never
// more than the buffer holds: a shorter length leaves the missing high bytes 0.
extern "C" int ReadEEPROMLevelOffset(libusb_device_handle *handle, double *level, uint16_t address,
                                     uint16_t length) {
  int result = 0;
  double value = 0.0;
  unsigned char *buffer = scratch(length);
  if (buffer == nullptr) return 0;
  uint8_t count = 0;
  if (EEPROMread(handle, buffer, address, length, &count)) {
    result = count;
    unsigned char bytes[varnel::kEepromValueBytes] = {0, 0, 0, 0};
    memcpy(bytes, buffer, length < sizeof bytes ? length : sizeof bytes);
    value = varnel::level_widened(bytes);
  }
  free(buffer);
  *level = value;
  return result;
}

extern "C" float InitRefOffsetLevel(int32_t rate) {
  for (const RefLevel &entry : kRefLevels) {
    if (entry.rate == rate) {
      if (rate == kRateWithMessage) printf("\nDEBUG: Selected 1536000Hz Ref Level dB.");
      return entry.level_dB;
    }
  }
  return 0.0f;
}

extern "C" void ReadEEPROMallOffsetLevels(libusb_device_handle *handle, int32_t rate) {
  ReadEEPROMLevelOffset(handle, &globalOffsetLevel_dB, varnel::kEepromGlobalLevel,
                        varnel::kEepromValueBytes);
  refOffsetLevel_dB = InitRefOffsetLevel(rate);
  ReadEEPROMLevelOffset(handle, &lp30MOffsetLevel_dB, varnel::kEepromLowPassLevel,
                        varnel::kEepromValueBytes);
  ReadEEPROMLevelOffset(handle, &attenOffsetLevel_dB, varnel::kEepromAttenLevel,
                        varnel::kEepromValueBytes);
  freqSamplingXil = varnel::kNominalSamplingClock;
}

extern "C" int GetEEPROM_LOoffset(libusb_device_handle *handle) {
  unsigned char bytes[varnel::kEepromValueBytes];
  uint8_t count = 0;
  const int ok = EEPROMread(handle, bytes, varnel::kEepromClockOffset, sizeof bytes, &count);
  if (ok) {
    freqSamplingXiloffset = varnel::clock_offset_from(bytes);
  }
  return ok;
}
