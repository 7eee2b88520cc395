// SPDX-License-Identifier: MIT
// Bits of the front-end configuration code in hwConfigurationCode.
#pragma once

#include <stdint.h>

namespace varnel {

inline constexpr uint8_t kCodeOpened = 0x80;     // set in every code once the receiver is open
inline constexpr uint8_t kCodeLowPassIn = 0x01;  // 30 MHz low-pass filter switched in
inline constexpr uint8_t kCodeAttenIn = 0x02;    // 20 dB attenuator switched in

}  // namespace varnel
