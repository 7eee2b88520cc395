// SPDX-License-Identifier: MIT
#include "usb_id.hpp"

#include <cstdio>

namespace varnel::usb {

// Reads two hex numbers around a colon; trailing text fills rest, so "1209:0001x" converts three
// items and fails, leaving both outputs untouched.
bool parse_vid_pid(const std::string &text, std::uint16_t *vid, std::uint16_t *pid) {
  unsigned v = 0, p = 0;
  char rest = 0;
  if (std::sscanf(text.c_str(), "%x:%x%c", &v, &p, &rest) != 2 || v > 0xFFFF || p > 0xFFFF)
    return false;
  *vid = static_cast<std::uint16_t>(v);
  *pid = static_cast<std::uint16_t>(p);
  return true;
}

}  // namespace varnel::usb
