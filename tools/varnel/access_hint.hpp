// The one line the host tool gives when libusb may not open the receiver
// (LIBUSB_ERROR_ACCESS): the device node's permissions are missing, and the
// udev rule this build makes is what grants them.
#pragma once

#include <cstdint>
#include <string>

namespace varnel::tool {

struct UdevRule {
  const char *name;       // 60-varnel.rules
  const char *installed;  // where this build installs it
  std::uint16_t vid;      // the IDs the rule was generated for
  std::uint16_t pid;
  bool present;  // found at `installed` or in /etc/udev/rules.d
};

// The rule as this build made it (varnel_usb_ids.h), looked up on this machine.
UdevRule built_rule();

// One line, no newline. Three cases: the receiver's IDs are not the ones the
// rule matches (rebuild with them), the rule is not installed (install it),
// or it is installed and still not enough (group plugdev, replug).
std::string access_denied_line(std::uint16_t vid, std::uint16_t pid, const UdevRule &rule);

}  // namespace varnel::tool
