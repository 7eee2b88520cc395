# SPDX-License-Identifier: MIT
"""The words of the line for LIBUSB_ERROR_ACCESS and the folders udev reads
rules from, as tools/varnel/access_hint_template.hpp gives them to the host
tool (the tests hold this copy against it; change both together)."""
from typing import Dict, List, Tuple

HINTS: Dict[str, str] = {
    "lead": "no permission to open the receiver {ids} (LIBUSB_ERROR_ACCESS): ",
    "reload": ", run udevadm control --reload and replug the receiver",
    "rebuild": "rebuild with -DVARNEL_USB_VID=0x{vid} -DVARNEL_USB_PID=0x{pid}",
    "no_rule_other_ids": ("no udev rule {rule} is in force, and this build's matches {built} "
                          "only; {rebuild}, install its rule as {where}{reload}"),
    "no_rule": "install the udev rule {rule} as {where}{how}{reload}",
    "how_read": " (cmake --install, or the varnel-tools package)",
    "how_unread": " (this build puts it in {dir}, which udev may not read)",
    "other_ids": ("the udev rule in force, {in_force}, matches {matches}; {rebuild}, install "
                  "its rule as {local}{reload}"),
    "matches_nothing": "no USB IDs",
    "matches_only": "{list} only",
    "join_plugdev": ("the udev rule {in_force} gives the receiver to group plugdev: join it "
                     "(sudo adduser $USER plugdev, then log in again) or use the local seat, "
                     "and replug the receiver"),
    "not_applied": ("the udev rule {in_force} gives the receiver to group plugdev, which this "
                    "process has: udev has not applied it to the device node yet; run udevadm "
                    "control --reload && udevadm trigger, or replug the receiver"),
}

# (folder, whether every udev reads it), the one that wins first.
RULES_DIRS: List[Tuple[str, bool]] = [
    ("/etc/udev/rules.d", True),
    ("/run/udev/rules.d", True),
    ("/usr/local/lib/udev/rules.d", False),
    ("/usr/lib/udev/rules.d", True),
    ("/lib/udev/rules.d", True),
]
