// SPDX-License-Identifier: MIT
// The ADC register table as the receiver's ADC expects it, written out here
// independently of the library so the tests catch a wrong entry or order.
#pragma once

#include <cstdint>
#include <vector>

#include "support.hpp"

namespace varnel::test {

struct AdcEntry {
  std::uint8_t address;
  std::uint8_t value;
};

inline constexpr AdcEntry kExpectedAdcTable[15] = {
    {0x00, 0x00}, {0x01, 0x00}, {0x03, 0x03}, {0x25, 0x00}, {0x26, 0x00},
    {0x3D, 0x20}, {0x3F, 0xAA}, {0x40, 0xA8}, {0x41, 0x00}, {0x42, 0x08},
    {0x43, 0x00}, {0x4A, 0x00}, {0xBF, 0x00}, {0xCF, 0x00}, {0xDF, 0x00},
};

// The first n writes of ConfigureADS4142_45, in table order.
inline std::vector<Req> table_writes(std::size_t n) {
  std::vector<Req> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back({kReqAdcWrite, kExpectedAdcTable[i].value, kExpectedAdcTable[i].address});
  return out;
}

}  // namespace varnel::test
