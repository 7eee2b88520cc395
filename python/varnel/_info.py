# SPDX-License-Identifier: MIT
"""`info`: a receiver's identity, versions and calibration, the host
library's info document (the tool's `varnel --json info`)."""
import json
from ctypes import byref, c_void_p
from typing import Any, Dict, List, Tuple

from . import _host
from ._receiver import Receiver


def read(rx: Receiver) -> Tuple[str, List[str]]:
    """The info document of an open receiver as the host library writes it
    (JSON text), and its warnings: what makes the calibration unusable, one
    line each. Reads the EEPROM whole and the versions through the library
    (no state-block object changes but those the version calls set)."""
    library = _host.lib()
    info = c_void_p()
    rx._operation("varnel_host_read_info", "EEPROMread", "reading the receiver's info",
                  byref(info))
    try:
        text = _host.text(library.varnel_host_info_json(info)) or "null"
        warnings = [_host.text(library.varnel_host_info_warning(info, i)) or ""
                    for i in range(library.varnel_host_info_warning_count(info))]
        return text, warnings
    finally:
        library.varnel_host_info_free(info)


def document(rx: Receiver) -> Dict[str, Any]:
    """The info document of an open receiver, as a dict (see `read`)."""
    result: Dict[str, Any] = json.loads(read(rx)[0])
    return result
