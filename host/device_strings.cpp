// SPDX-License-Identifier: MIT
#include "device_strings.hpp"

#include <cstdint>
#include <cstdio>

namespace varnel::host {

// Decodes a device's UTF-16LE text into UTF-8, one code point at a time through a lambda that
// appends one to four bytes, and separately escapes control characters for display.
std::string utf8_from_utf16le(const unsigned char *d, int bytes) {
  std::string out;
  auto put = [&out](std::uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  for (int i = 0; i + 1 < bytes; i += 2) {
    std::uint32_t c = d[i] | d[i + 1] << 8;
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes) {
      const std::uint32_t low = d[i + 2] | d[i + 3] << 8;
      if (low >= 0xDC00 && low < 0xE000) {
        // Units D83D DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
        put(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        // Steps over the low half; the loop's own step passes the high one.
        i += 2;
        continue;
      }
    }
    put(c >= 0xD800 && c < 0xE000 ? 0xFFFD : c);
  }
  return out;
}

std::string printable(const std::string &text) {
  std::string out;
  // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative and get escaped.
  for (unsigned char c : text) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
    out += c < 0x20 || c == 0x7F ? std::string(escaped) : std::string(1, static_cast<char>(c));
  }
  return out;
}

}  // namespace varnel::host
