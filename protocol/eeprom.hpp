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
#include "versions.hpp"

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

// How the bytes of a value in the map read, in the receiver's byte order.
enum class EepromType : uint8_t {
  kBytes,    // raw, for the host
  kInt32,    // a signed 32-bit count
  kFloat,    // single precision
  kVersion,  // two signed bytes: whole, tenths
};

// Every value of the map, in address order.
struct EepromValue {
  uint16_t address;  // kEeprom<name> in requests.hpp
  uint16_t bytes;
  EepromType type;
  const char *name;   // the address constant's name without kEeprom
  const char *key;    // a short key for it (the dissector's field varnel.eeprom.<key>)
  const char *words;  // what it is
  const char *unit;   // of the value read; "" for none
};
inline constexpr EepromValue kEepromValues[] = {
    {kEepromBlock, kEepromBlockBytes, EepromType::kBytes, "Block", "block", "block for the host",
     ""},
    {kEepromWord, kEepromWordBytes, EepromType::kBytes, "Word", "word", "word for the host", ""},
    {kEepromClockOffset, kEepromValueBytes, EepromType::kInt32, "ClockOffset", "clock_offset",
     "clock offset", "Hz"},
    {kEepromGlobalLevel, kEepromValueBytes, EepromType::kFloat, "GlobalLevel", "global_level",
     "global level", "dB"},
    {kEepromLowPassLevel, kEepromValueBytes, EepromType::kFloat, "LowPassLevel", "lowpass_level",
     "low-pass level", "dB"},
    {kEepromAttenLevel, kEepromValueBytes, EepromType::kFloat, "AttenLevel", "atten_level",
     "attenuator level", "dB"},
    {kEepromHwVersion, kHwVersionBytes, EepromType::kVersion, "HwVersion", "hw_version",
     "hardware version", ""},
};

// The bytes a value of a type takes; 0 for raw bytes, which take any count.
constexpr uint16_t eeprom_type_bytes(EepromType type) {
  switch (type) {
    case EepromType::kBytes:
      return 0;
    case EepromType::kInt32:
    case EepromType::kFloat:
      return 4;
    case EepromType::kVersion:
      return 2;
  }
  return 0;
}

// The value at an address of the map; null for an address no value starts at.
constexpr const EepromValue *eeprom_value(uint16_t address) {
  for (const EepromValue &v : kEepromValues)
    if (v.address == address) return &v;
  return nullptr;
}

// Each value lies in the map, apart from every other, in as many bytes as its
// type takes.
constexpr bool values_fit_the_map() {
  for (const EepromValue &v : kEepromValues) {
    if (v.bytes == 0 || v.address < kEepromBlock ||
        v.address + v.bytes > kEepromBlock + kEepromBytes)
      return false;
    if (eeprom_type_bytes(v.type) != 0 && eeprom_type_bytes(v.type) != v.bytes) return false;
    for (const EepromValue &w : kEepromValues)
      if (&w != &v && w.address < v.address + v.bytes && v.address < w.address + w.bytes)
        return false;
  }
  return true;
}
static_assert(values_fit_the_map(),
              "an EEPROM value outside the map, overlapping, or of another size");

// The three calibration levels, the command that reads each one again, and
// what it corrects.
struct EepromLevel {
  uint16_t address;
  Command command;
  const char *name;
};
inline constexpr EepromLevel kEepromLevels[] = {
    {kEepromGlobalLevel, kCmdGlobalLevel, eeprom_value(kEepromGlobalLevel)->words},
    {kEepromLowPassLevel, kCmdLowPassLevel, eeprom_value(kEepromLowPassLevel)->words},
    {kEepromAttenLevel, kCmdAttenLevel, eeprom_value(kEepromAttenLevel)->words},
};

// The level a command number reads; null for any other number.
constexpr const EepromLevel *level_of_command(int32_t number) {
  for (const EepromLevel &level : kEepromLevels)
    if (level.command == number) return &level;
  return nullptr;
}

}  // namespace varnel
