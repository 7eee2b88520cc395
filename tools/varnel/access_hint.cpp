/*
 * Turns a refused open of the receiver into one line of advice. built_rule looks on disk for the
 * udev rule and pairs the finding with the build's IDs; access_denied_line reads no file and
 * chooses its wording from that record and the receiver's own IDs.
 */
#include "access_hint.hpp"

#include <sys/stat.h>

#include <cstdio>

#include "varnel_usb_ids.h"

namespace varnel::tool {

namespace {

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

UdevRule built_rule() {
  // A rule copied by hand goes to /etc/udev/rules.d; it counts as installed.
  const bool present = exists(VARNEL_UDEV_RULE_INSTALLED) ||
                       exists(std::string("/etc/udev/rules.d/") + VARNEL_UDEV_RULE_NAME);
  return {VARNEL_UDEV_RULE_NAME, VARNEL_UDEV_RULE_INSTALLED, VARNEL_USB_VID, VARNEL_USB_PID,
          present};
}

std::string access_denied_line(std::uint16_t vid, std::uint16_t pid, const UdevRule &rule) {
  const auto ids = [](std::uint16_t v, std::uint16_t p) {
    // Two 16-bit values in this form take nine characters and the terminator a tenth.
    char text[12];
    std::snprintf(text, sizeof text, "%04x:%04x", v, p);
    return std::string(text);
  };
  std::string line =
      "no permission to open the receiver " + ids(vid, pid) + " (LIBUSB_ERROR_ACCESS): ";
  // IDs come before presence: a rule for other IDs grants nothing, installed or not.
  if (vid != rule.vid || pid != rule.pid) {
    const std::string wanted = ids(vid, pid);
    // ids pads to four digits, so 1d50:60a1 splits into substr(0, 4), 1d50, and substr(5), 60a1.
    line += std::string("the udev rule ") + rule.name + " matches " + ids(rule.vid, rule.pid) +
            " only; rebuild with -DVARNEL_USB_VID=0x" + wanted.substr(0, 4) +
            " -DVARNEL_USB_PID=0x" + wanted.substr(5) + ", install it as " + rule.installed +
            " and replug the receiver";
  } else if (!rule.present) {
    line += std::string("install the udev rule ") + rule.name + " as " + rule.installed +
            " (cmake --install, or the varnel-tools package), run udevadm control --reload "
            "and replug the receiver";
  } else {
    line += std::string("the udev rule ") + rule.name +
            " is installed; join group plugdev (then log in again) or use the local seat, and "
            "replug the receiver";
  }
  return line;
}

}  // namespace varnel::tool
