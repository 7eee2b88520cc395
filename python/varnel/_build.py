# SPDX-License-Identifier: MIT
"""What the build recorded for this copy of the package, or what a copy
without that record (a pip install) assumes.

cmake writes _configuration.py beside the package: where the libraries went
(the host library among them). A copy installed without it finds the host
library by pkg-config or the dynamic linker. The receiver's USB IDs and its
udev rule are the host library's."""
import importlib
from types import ModuleType
from typing import Optional

_recorded: Optional[ModuleType]
try:
    _recorded = importlib.import_module("._configuration", __package__)
except ImportError:
    _recorded = None

# The libraries' folder relative to the package's folder; None: not recorded.
LIBDIR: Optional[str] = getattr(_recorded, "LIBDIR", None)
