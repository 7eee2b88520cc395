# SPDX-License-Identifier: MIT
"""The error for LIBUSB_ERROR_ACCESS: what to do about the udev rule."""
import os

from . import _build
from .errors import NoPermission


def access_denied(vid: int, pid: int) -> NoPermission:
    """The error for LIBUSB_ERROR_ACCESS, with what to do about the udev rule."""
    ids = f"{vid:04x}:{pid:04x}"
    text = f"no permission to open the receiver {ids} (LIBUSB_ERROR_ACCESS): "
    rule, installed = _build.UDEV_RULE_NAME, _build.UDEV_RULE_INSTALLED
    if (vid, pid) != (_build.USB_VID, _build.USB_PID):
        text += (f"the udev rule {rule} matches {_build.USB_VID:04x}:"
                 f"{_build.USB_PID:04x} only; rebuild with -DVARNEL_USB_VID=0x{vid:04x} "
                 f"-DVARNEL_USB_PID=0x{pid:04x}, install it as {installed} and replug the receiver")
    elif not ((installed and os.path.exists(installed)) or os.path.exists(f"/etc/udev/rules.d/{rule}")):
        text += (f"install the udev rule {rule} as {installed} (cmake --install, or the "
                 "varnel-tools package), run udevadm control --reload and replug the receiver")
    else:
        text += (f"the udev rule {rule} is installed; join group plugdev (then log in again) or "
                 "use the local seat, and replug the receiver")
    return NoPermission(text, "LIBUSB_ERROR_ACCESS")
