// SPDX-License-Identifier: MIT
// The EEPROM's values and how they decode: the addresses are in requests.hpp
// (kEeprom*), the byte order is the receiver's (little-endian).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "binary64.hpp"
#include "bytes.hpp"
#include "commands.hpp"
#include "requests.hpp"

namespace varnel {

// Bytes at each address of the map.
inline constexpr uint16_t kEepromBlockBytes = 32;  // kEepromBlock, raw for the host
inline constexpr uint16_t kEepromWordBytes = 4;    // kEepromWord, a little-endian word
inline constexpr uint16_t kEepromValueBytes = 4;   // the clock offset and each level
inline constexpr uint16_t kEepromLast = kEepromBlock + kEepromBytes - 1;

// Where an address of the map sits in a copy of all kEepromBytes bytes.
constexpr size_t eeprom_offset(uint16_t address) { return address - kEepromBlock; }

// The sampling clock's offset from nominal, a signed 32-bit count of Hz.
inline int32_t clock_offset_from(const unsigned char *bytes) {
  return static_cast<int32_t>(load_le32(bytes));
}

inline void store_clock_offset(unsigned char *bytes, int32_t hz) {
  store_le32(bytes, static_cast<uint32_t>(hz));
}

// A level in dB, single precision. The library keeps it as a double: the
// widening is exact, so the double is the single's value, and a NaN keeps
// its sign and payload on every target (binary64.hpp).
inline float level_from(const unsigned char *bytes) { return float_from_bits(load_le32(bytes)); }

inline double level_widened(const unsigned char *bytes) {
  return binary64::widen(load_le32(bytes));
}

inline void store_level(unsigned char *bytes, float dB) { store_le32(bytes, bits_from_float(dB)); }

// The three calibration levels, the command that reads each one again, and
// what it corrects.
struct EepromLevel {
  uint16_t address;
  Command command;
  const char *name;
};
inline constexpr EepromLevel kEepromLevels[] = {
    {kEepromGlobalLevel, kCmdGlobalLevel, "global level"},
    {kEepromLowPassLevel, kCmdLowPassLevel, "low-pass level"},
    {kEepromAttenLevel, kCmdAttenLevel, "attenuator level"},
};

// The level a command number reads; null for any other number.
constexpr const EepromLevel *level_of_command(int32_t number) {
  for (const EepromLevel &level : kEepromLevels)
    if (level.command == number) return &level;
  return nullptr;
}

}  // namespace varnel
