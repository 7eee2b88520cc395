# SPDX-License-Identifier: MIT
"""Drive the Varnel USB receiver from Python, through the host library.

    import varnel
    varnel.list()                      # the receivers, as `varnel list` shows them
    with varnel.open(rate=1536000) as rx:
        rx.init(); rx.open(); rx.tune(7_050_000)
        rx.lp30 = True; rx.att20 = True
        print(rx.state.offsetLevel)

Pure ctypes over the host library libvarnel_host.so.1, which does for the
package what it does for the tool `varnel`: it lists the receivers, chooses
and opens one by the tool's rules (with the udev hint when this user may not),
loads the control library and the loader for the rate, runs the library
operations telling what each request met (a stall, no byte, an unplug, a
receiver that does not answer within the timeout), and builds the list and
info documents. `handle=` drives a libusb handle the script owns, where the
host library can, so a host can stream samples on it while this package
drives the receiver's control.

Without a timeout (`varnel.open(timeout=...)`) the libraries wait for the
receiver as long as it takes: `with_deadline` runs a call on a thread with a
deadline; a session in a child process can be ended outright (README,
"Python").

Arguments are checked before anything is sent: a wrong type raises TypeError,
a number outside its C type's range ValueError naming the range, a handle=
that cannot be a live handle of a receiver InvalidHandle. `python3 -m varnel
list | info` prints the tool's `--json list | info` document.
"""
from typing import Any, Dict, List, Optional

from . import _opening
from ._deadline import with_deadline
from ._declarations import COMMAND_SIZES
from ._libraries import use_libraries
from ._opening import open
from ._receiver import Receiver
from ._state import State
from ._version import __version__
from .errors import (AlreadyOpen, Busy, CallFailed, CallInProgress, Error, InvalidHandle,
                     LibraryError, NoPermission, NoReceiver, NotAReceiver, NotOpened,
                     SeveralReceivers, Unplugged, UsbError, Wedged)

__all__ = ["list", "open", "Receiver", "State", "state", "with_deadline", "use_libraries",
           "COMMAND_SIZES", "Error", "LibraryError", "UsbError", "NoReceiver", "NotAReceiver",
           "SeveralReceivers", "InvalidHandle", "NoPermission", "Busy", "Unplugged",
           "CallFailed", "NotOpened", "AlreadyOpen", "CallInProgress", "Wedged",
           "__version__"]


def list(vid: Optional[int] = None, pid: Optional[int] = None, serial: Optional[str] = None,
         path: Optional[str] = None, bus: Optional[int] = None,
         address: Optional[int] = None) -> List[Dict[str, Any]]:
    """Every receiver with the build's USB IDs (or vid and pid), as dicts:
    the tool's list document; serial (exact, else the receivers it begins),
    path, or bus with address narrow it as they choose in `open`.

    Keys: "bus", "address" (int), "path" (the port path as sysfs names it,
    e.g. "1-1" or "1-4.2"), "vid", "pid" (4 lowercase hex digits), "serial",
    "manufacturer", "product" (str or None), "access" ("ok", "busy",
    "no permission" or "error: LIBUSB_ERROR_..."). Reads descriptors only:
    no vendor request, no claim, no Varnel library loaded."""
    return _opening.listing(_opening.choice(serial, path, bus, address, vid, pid), True)


def state() -> State:
    """The control library's state block, without a receiver: loads the
    control library (the folder use_libraries chose, else the host library's
    search) when no receiver did; it stays for the process. LibraryError
    names every file tried when it cannot be loaded."""
    return State()
