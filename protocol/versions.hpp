// SPDX-License-Identifier: MIT
// The two version numbers as the receiver stores them: the hardware version
// bytes in the EEPROM at kEepromHwVersion (VRNhwVersion, command 11) and the
// USB firmware's reply to kReqFirmwareVersion (USBfwVersion).
#pragma once

#include <stdint.h>

#include "binary64.hpp"

namespace varnel {

// The number of bytes each version takes.
inline constexpr uint16_t kHwVersionBytes = 2;
inline constexpr uint16_t kFirmwareVersionBytes = 2;

// whole + tenths x (the single nearest to 0.1), formed in double and rounded
// once to single precision. Both bytes are signed. The constant is that
// single on purpose: hosts compare the stored version with values computed
// that way.
inline float hw_version_from_bytes(unsigned char whole, unsigned char tenths) {
  using namespace binary64;
  constexpr double kTenth = static_cast<double>(0.1f);
  return to_single(add(static_cast<int8_t>(whole), mul(static_cast<int8_t>(tenths), kTenth)));
}

// major + hundredths x 0.01, both unsigned, rounded once to single precision.
inline float fw_version_from_bytes(unsigned char major, unsigned char hundredths) {
  using namespace binary64;
  constexpr double kHundredth = 0.01;
  return to_single(add(major, mul(hundredths, kHundredth)));
}

}  // namespace varnel
