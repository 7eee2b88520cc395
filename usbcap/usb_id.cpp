// SPDX-License-Identifier: MIT
#include "usb_id.hpp"

namespace varnel::usb {

namespace {

// One to four hex digits from text[from] up to text[to], nothing else: no
// sign, no blank, no 0x (sscanf's %x took all three and any width).
bool parse_hex16(const std::string &text, std::size_t from, std::size_t to, std::uint16_t *out) {
  if (to <= from || to - from > 4) return false;
  unsigned value = 0;
  for (std::size_t i = from; i < to; ++i) {
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    value = value * 16 + digit;
  }
  *out = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

bool parse_vid_pid(const std::string &text, std::uint16_t *vid, std::uint16_t *pid) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  std::uint16_t v = 0, p = 0;
  if (!parse_hex16(text, 0, colon, &v) || !parse_hex16(text, colon + 1, text.size(), &p))
    return false;
  *vid = v;
  *pid = p;
  return true;
}

}  // namespace varnel::usb
