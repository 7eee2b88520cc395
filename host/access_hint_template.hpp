// SPDX-License-Identifier: MIT
// The words of the one line given for LIBUSB_ERROR_ACCESS, and the folders
// udev reads rules from: one template for the host tool (access_hint.cpp)
// and the Python package (python/varnel/_access_hint_template.py, which its
// tests hold against this file). A {name} in a text is filled in by the code
// that picks the case; nothing else is said.
//
// VARNEL_HINT(name, text)
VARNEL_HINT(lead, "no permission to open the receiver {ids} (LIBUSB_ERROR_ACCESS): ")
VARNEL_HINT(reload, ", run udevadm control --reload and replug the receiver")
VARNEL_HINT(rebuild, "rebuild with -DVARNEL_USB_VID=0x{vid} -DVARNEL_USB_PID=0x{pid}")
// No rule in force, and this build's is for other IDs.
VARNEL_HINT(no_rule_other_ids,
            "no udev rule {rule} is in force, and this build's matches {built} only; {rebuild}, "
            "install its rule as {where}{reload}")
// No rule in force: install it where udev reads it.
VARNEL_HINT(no_rule, "install the udev rule {rule} as {where}{how}{reload}")
VARNEL_HINT(how_read, " (cmake --install, or the varnel-tools package)")
VARNEL_HINT(how_unread, " (this build puts it in {dir}, which udev may not read)")
// A rule in force that does not grant these IDs.
VARNEL_HINT(other_ids,
            "the udev rule in force, {in_force}, matches {matches}; {rebuild}, install its rule "
            "as {local}{reload}")
VARNEL_HINT(matches_nothing, "no USB IDs")
VARNEL_HINT(matches_only, "{list} only")
// Granted to plugdev, and this process lacks the group.
VARNEL_HINT(join_plugdev,
            "the udev rule {in_force} gives the receiver to group plugdev: join it (sudo adduser "
            "$USER plugdev, then log in again) or use the local seat, and replug the receiver")
// Granted, in the group, and still refused: the node has not got the rule yet.
VARNEL_HINT(not_applied,
            "the udev rule {in_force} gives the receiver to group plugdev, which this process "
            "has: udev has not applied it to the device node yet; run udevadm control --reload "
            "&& udevadm trigger, or replug the receiver")

// VARNEL_RULES_DIR(path, every_udev): the folders udev reads rules from, the
// one that wins first (a file there masks a file of the same name in any
// folder after it). /usr/local/lib is read by newer systemd-udevd only
// (Debian 12's among them), not by older udev or eudev: never advised.
VARNEL_RULES_DIR("/etc/udev/rules.d", true)
VARNEL_RULES_DIR("/run/udev/rules.d", true)
VARNEL_RULES_DIR("/usr/local/lib/udev/rules.d", false)
VARNEL_RULES_DIR("/usr/lib/udev/rules.d", true)
VARNEL_RULES_DIR("/lib/udev/rules.d", true)
