# SPDX-License-Identifier: MIT
"""The exceptions of the varnel package.

Every failure the package reports is a `varnel.Error`. Where libusb gave a
reason, `libusb_error` holds its name (for example "LIBUSB_ERROR_NO_DEVICE");
`error` holds the host library's name of the failure (for example
"VARNEL_HOST_ERROR_STALL"), the name the tool and a C host see too.
"""
from typing import Any, Dict, List, Optional


class Error(Exception):
    """A failure of the receiver, of libusb or of the libraries.

    libusb_error: libusb's name for the reason, or None when libusb gave none.
    function: the library function whose call failed, or None.
    result: what that function returned, or None.
    error: the host library's name of the failure, or None for a failure
    of the package's own (an argument, a closed receiver)."""

    error: Optional[str] = None

    def __init__(self, message: str, libusb_error: Optional[str] = None,
                 function: Optional[str] = None, result: Optional[int] = None) -> None:
        super().__init__(message)
        self.libusb_error = libusb_error
        self.function = function
        self.result = result


class LibraryError(Error):
    """libusb or a Varnel library cannot be loaded, or lacks a name."""


class UsbError(Error):
    """libusb failed in a way no other class describes (libusb_error says how)."""


class NoReceiver(Error):
    """No receiver matches the choice; `receivers` lists what is there (the
    list records of every receiver with the IDs), `lines` the same a line
    each as the tool lists them, `detail` the host library's own line and
    `ids` the IDs looked for ("1209:0001")."""

    def __init__(self, message: str, receivers: List[Dict[str, Any]]) -> None:
        super().__init__(message, "LIBUSB_ERROR_NOT_FOUND")
        self.receivers = receivers
        self.detail = message
        self.lines: List[str] = []
        self.ids = ""


class NotAReceiver(NoReceiver):
    """The place chosen (port path, bus and address) holds a device without
    the receiver's IDs; nothing was sent to it. `receivers` lists the
    receivers there are."""


class SeveralReceivers(Error):
    """Several receivers match and none was chosen; `receivers` lists them,
    `lines` a line each as the tool lists them, `detail` is the host
    library's own line and `ids` the IDs looked for."""

    def __init__(self, message: str, receivers: List[Dict[str, Any]]) -> None:
        super().__init__(message)
        self.receivers = receivers
        self.detail = message
        self.lines: List[str] = []
        self.ids = ""


class NoPermission(Error):
    """This user may not open the receiver (LIBUSB_ERROR_ACCESS); the message
    says what to do about the udev rule."""


class Busy(Error):
    """Another program or a kernel driver holds the receiver (LIBUSB_ERROR_BUSY)."""


class Unplugged(Error):
    """The receiver is gone (LIBUSB_ERROR_NO_DEVICE)."""


class CallFailed(Error):
    """A library call reported failure while the receiver is still there: a
    request stalled (`libusb_error` "LIBUSB_ERROR_PIPE"), came back without a
    byte, or the call refused (a register outside the table, a value not
    acknowledged). `error` says which, `function` and `result` which call
    and what it returned."""


class NotOpened(Error):
    """A tune before the sampling clock is known, and reading it from the
    EEPROM gave none: nothing was sent to tune (open() first)."""


class InvalidHandle(Error, ValueError):
    """handle= cannot be a live libusb handle of a receiver: closed, not a
    handle at all, or open on another device. Refused before any library
    call."""


class AlreadyOpen(Error):
    """A receiver is already open in this process: the control library keeps
    one state block per process, so one receiver at a time."""


class CallInProgress(Error):
    """A library call is still running (on another thread, or wedged after a
    deadline passed); the libraries take one call at a time."""


class Wedged(Error, TimeoutError):
    """The receiver stopped answering: a request got no reply within the
    timeout given to `varnel.open` (`error` "VARNEL_HOST_ERROR_NOT_ANSWERING";
    later requests are not sent), or a call did not finish before the
    deadline of `varnel.with_deadline` (the call keeps waiting in its thread)."""
