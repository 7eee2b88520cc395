// SPDX-License-Identifier: MIT
// The receiver's nominal ADC sampling clock, before the per-unit offset that
// the EEPROM holds. The NCO runs at word x clock / 2^32.
#pragma once

#include <cstdint>

namespace varnel {

inline constexpr std::uint32_t kNominalSamplingClock = 61440000;  // Hz

}  // namespace varnel
