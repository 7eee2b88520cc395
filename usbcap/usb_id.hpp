// SPDX-License-Identifier: MIT
// USB vendor and product IDs as the tools take them on the command line, and
// the IDs the virtual receiver shows unless told otherwise.
#pragma once

#include <cstdint>
#include <string>

namespace varnel::usb {

// The libraries fix no VID:PID. The virtual receiver shows the pid.codes test
// identifier 1209:0001, reserved for devices that never leave a lab bench.
inline constexpr std::uint16_t kPlaceholderVid = 0x1209;
inline constexpr std::uint16_t kPlaceholderPid = 0x0001;

// Parses "VID:PID", each side one to four hex digits (1209:0001, 1209:1);
// false for anything else (a sign, a blank, 0x, a fifth digit, trailing text).
bool parse_vid_pid(const std::string &text, std::uint16_t *vid, std::uint16_t *pid);

}  // namespace varnel::usb
