// SPDX-License-Identifier: MIT
// The one line the host tool gives when libusb may not open the receiver
// (LIBUSB_ERROR_ACCESS): the device node's permissions are missing, and the
// udev rule 60-varnel.rules is what grants them. Also the rule's text for
// any receiver's IDs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varnel::host {

// The folders udev reads rules from, the one that wins first
// (access_hint_template.hpp lists them).
struct RulesDir {
  std::string path;
  bool every_udev;
};
inline const std::vector<RulesDir> kUdevRulesDirs = {
#define VARNEL_HINT(name, text)
#define VARNEL_RULES_DIR(path, every_udev) {path, every_udev},
#include "access_hint_template.hpp"
#undef VARNEL_RULES_DIR
#undef VARNEL_HINT
};

using UsbIds = std::pair<std::uint16_t, std::uint16_t>;  // vendor, product

struct UdevRule {
  std::string name;            // 60-varnel.rules
  std::string installed;       // where this build installs it
  UsbIds built;                // the IDs this build generated it for
  std::string in_force;        // the file of that name udev reads; empty when there is none
  std::vector<UsbIds> grants;  // the IDs its lines match
  bool in_plugdev = false;     // this process has group plugdev
};

// The rule as this build made it (varnel_usb_ids.h), looked up in `dirs` and
// read, with this process's groups.
UdevRule built_rule(const std::vector<RulesDir> &dirs = kUdevRulesDirs);

// One line, no newline. In order: no rule in force (install it where udev
// reads it), a rule in force for other IDs (one for these), a rule that
// grants the receiver to a user without group plugdev (join it), and a
// member of plugdev still refused (the rule has not reached the node yet).
std::string access_denied_line(std::uint16_t vid, std::uint16_t pid, const UdevRule &rule);

// The rule file for a receiver given as VID:PID, as --device takes it
// (e.g. 1d50:60a1); nothing for malformed IDs.
std::optional<std::string> udev_rule_for(const std::string &vid_pid);

}  // namespace varnel::host
