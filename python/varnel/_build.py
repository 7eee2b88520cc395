# SPDX-License-Identifier: MIT
"""What the build recorded for this copy of the package, or what a copy
without that record (a pip install) assumes.

cmake writes _configuration.py beside the package: the receiver's USB IDs it
was built for, its udev rule and where the libraries went. A copy installed
without it takes the placeholder IDs the build uses by default, knows no
installed rule, and finds the libraries by pkg-config or the dynamic linker."""
import importlib
from types import ModuleType
from typing import Optional

from ._declarations import DEFAULT_UDEV_RULE_NAME, DEFAULT_USB_PID, DEFAULT_USB_VID

_recorded: Optional[ModuleType]
try:
    _recorded = importlib.import_module("._configuration", __package__)
except ImportError:
    _recorded = None

USB_VID: int = getattr(_recorded, "USB_VID", DEFAULT_USB_VID)
USB_PID: int = getattr(_recorded, "USB_PID", DEFAULT_USB_PID)
UDEV_RULE_NAME: str = getattr(_recorded, "UDEV_RULE_NAME", DEFAULT_UDEV_RULE_NAME)
# Where the build installs the rule; None: this copy does not know.
UDEV_RULE_INSTALLED: Optional[str] = getattr(_recorded, "UDEV_RULE_INSTALLED", None)
# The libraries' folder relative to the package's folder; None: not recorded.
LIBDIR: Optional[str] = getattr(_recorded, "LIBDIR", None)
