// SPDX-License-Identifier: MIT
// Who may open the virtual receiver's device nodes, as udev would have set
// them: the bus puts each node's owner, group, mode and the user its seat
// ACL names into the host's environment, and the host's open() of a node is
// checked against them as the kernel checks a file's permissions. A refused
// open fails with EACCES, which libusb reports as LIBUSB_ERROR_ACCESS. stat
// and its kin show the same owner, group and mode.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The variable: one entry a node, "DEVNODE UID GID MODE SEATUID" with MODE
// in octal and SEATUID -1 for no ACL entry, entries separated by ';'.
#define VARNEL_SIM_NODE_ACCESS "VARNEL_SIM_NODE_ACCESS"

#ifdef __cplusplus
}
#endif
