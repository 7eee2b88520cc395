// SPDX-License-Identifier: MIT
// The bytes of Cmd_ExtIO's buffer, read and written by the meaning each
// command gives them (commands.hpp), in the receiver's byte order.
#pragma once

#include <stdint.h>

#include "bytes.hpp"
#include "eeprom.hpp"
#include "versions.hpp"

namespace varnel {

// Byte 0 as a signed byte widened to 16 bits (front-end states, filter code):
// 0x80 becomes 0xFF80.
inline uint16_t widened_byte(const unsigned char *buffer) {
  return static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(buffer[0])));
}

inline int32_t status_word_from(const unsigned char *buffer) {
  return static_cast<int32_t>(load_le32(buffer));
}

inline uint32_t sampling_clock_from(const unsigned char *buffer) { return load_le32(buffer); }

inline uint32_t eeprom_word_from(const unsigned char *buffer) { return load_le32(buffer); }

// Levels travel as the EEPROM holds them.
inline float level_reply_from(const unsigned char *buffer) { return level_from(buffer); }

inline float hw_version_reply_from(const unsigned char *buffer) {
  return hw_version_from_bytes(buffer[0], buffer[1]);
}

inline bool iq_swap_from(const unsigned char *buffer) { return buffer[0] == 0x01; }

}  // namespace varnel
