# SPDX-License-Identifier: MIT
"""Drive the Varnel USB receiver from Python, through its libraries.

    import varnel
    varnel.list()                      # the receivers, as `varnel list` shows them
    with varnel.open(rate=1536000) as rx:
        rx.init(); rx.open(); rx.tune(7_050_000)
        rx.lp30 = True; rx.att20 = True
        print(rx.state.offsetLevel)

Pure ctypes over the installed libraries (libvarnel_hw_ctrl.so.1.0 and the
loader for the rate), loaded as they require: libusb-1.0 and libm into the
process's global scope first, the control library once per process, the
loader locally. `handle=` drives a libusb handle the script owns, so a host
can stream samples on it while this package drives the receiver's control.

The libraries wait for the receiver without a time limit: a receiver that
stops answering blocks the call for good, and nothing in this package can
interrupt it (the libraries take libusb_control_transfer from the process, not
from here). `with_deadline` runs a call on a thread with a deadline; a session
in a child process can be ended outright (README, "Python").

Arguments are checked before anything is sent: a wrong type raises TypeError,
a number outside its C type's range ValueError naming the range, a handle=
that cannot be a live handle of a receiver InvalidHandle. `python3 -m varnel
list | info` prints the tool's `--json list | info` document.
"""
from typing import Any, Dict, List, Optional

from . import _enumeration, _libusb
from ._deadline import with_deadline
from ._declarations import COMMAND_SIZES
from ._libraries import use_libraries
from ._opening import open
from ._receiver import Receiver
from ._state import State
from ._version import __version__
from .errors import (AlreadyOpen, Busy, CallFailed, CallInProgress, Error, InvalidHandle,
                     LibraryError, NoPermission, NoReceiver, SeveralReceivers, Unplugged,
                     UsbError, Wedged)

__all__ = ["list", "open", "Receiver", "State", "state", "with_deadline", "use_libraries",
           "COMMAND_SIZES", "Error", "LibraryError", "UsbError", "NoReceiver", "SeveralReceivers",
           "InvalidHandle", "NoPermission", "Busy", "Unplugged", "CallFailed", "AlreadyOpen",
           "CallInProgress", "Wedged", "__version__"]


def list(vid: Optional[int] = None, pid: Optional[int] = None) -> List[Dict[str, Any]]:
    """Every receiver with the build's USB IDs (or vid and pid), as dicts.

    Keys: "bus", "address" (int), "path" (the port path as sysfs names it,
    e.g. "1-1" or "1-4.2"), "vid", "pid" (4 lowercase hex digits), "serial",
    "manufacturer", "product" (str or None), "access" ("ok", "busy",
    "no permission" or "error: LIBUSB_ERROR_..."). Reads descriptors only:
    no vendor request, no claim, no Varnel library loaded."""
    want_vid, want_pid = _enumeration.ids(vid, pid)
    context = _libusb.Context()
    try:
        devices = context.devices()
        try:
            return [r for _, r in _enumeration.receivers(devices, want_vid, want_pid)]
        finally:
            devices.free()
    finally:
        context.close()


def state() -> State:
    """The control library's state block, without a receiver (loads the library)."""
    return State()
