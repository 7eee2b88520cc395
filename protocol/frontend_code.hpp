// SPDX-License-Identifier: MIT
// The front end: its elements (wIndex of kReqFrontEnd, in requests.hpp), the
// states they are switched to, and the bits of the configuration code in
// hwConfigurationCode that record them.
#pragma once

#include <stdint.h>

#include "requests.hpp"

namespace varnel {

inline constexpr uint8_t kCodeOpened = 0x80;     // set in every code once the receiver is open
inline constexpr uint8_t kCodeLowPassIn = 0x01;  // 30 MHz low-pass filter switched in
inline constexpr uint8_t kCodeAttenIn = 0x02;    // 20 dB attenuator switched in

// The state of an element (wValue of kReqFrontEnd): 1 switches it in, any
// other value out.
inline constexpr uint16_t kElementIn = 1;
inline constexpr uint16_t kElementOut = 0;

struct FrontEndElement {
  uint16_t element;  // wIndex of kReqFrontEnd
  uint8_t code_bit;  // its bit in hwConfigurationCode while it is in
  const char *name;
};
inline constexpr FrontEndElement kFrontEndElements[] = {
    {kElementLowPass30M, kCodeLowPassIn, "30 MHz low-pass filter"},
    {kElementAtten20dB, kCodeAttenIn, "20 dB attenuator"},
};

}  // namespace varnel
