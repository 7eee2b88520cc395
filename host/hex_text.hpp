// SPDX-License-Identifier: MIT
// Receiver bytes as the tool shows them: "56 57 58" and "4000".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace varnel::host {

inline std::string hex(const unsigned char *bytes, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    char two[4];
    std::snprintf(two, sizeof two, i ? " %02X" : "%02X", bytes[i]);
    out += two;
  }
  return out;
}

inline std::string hex16(std::uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", v);
  return text;
}

}  // namespace varnel::host
