// SPDX-License-Identifier: MIT
// The receiver's byte order (little-endian) for EEPROM values and command
// buffers, whatever the host's own byte order. Every read of a multi-byte
// value from the receiver's bytes goes through here.
#pragma once

#include <stdint.h>
#include <string.h>

namespace varnel {

inline uint16_t load_le16(const unsigned char *bytes) {
  return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

inline uint32_t load_le32(const unsigned char *bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

inline void store_le32(unsigned char *bytes, uint32_t value) {
  bytes[0] = static_cast<unsigned char>(value);
  bytes[1] = static_cast<unsigned char>(value >> 8);
  bytes[2] = static_cast<unsigned char>(value >> 16);
  bytes[3] = static_cast<unsigned char>(value >> 24);
}

// The bits of a single-precision value and back; IEEE single on every target
// the receiver is used with, so only the integer's byte order matters.
inline float float_from_bits(uint32_t bits) {
  float value;
  memcpy(&value, &bits, sizeof value);
  return value;
}

inline uint32_t bits_from_float(float value) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof bits);
  return bits;
}

}  // namespace varnel
