// SPDX-License-Identifier: MIT
// The receiver's output sample rates: one loader library and configuration
// image each, and the rate OpenHW is given.
#pragma once

#include <stdint.h>

namespace varnel {

inline constexpr int32_t kRate1536000 = 1536000;
inline constexpr int32_t kRate768000 = 768000;
inline constexpr int32_t kOutputRates[] = {kRate1536000, kRate768000};
inline constexpr int32_t kDefaultRate = kRate1536000;

}  // namespace varnel
