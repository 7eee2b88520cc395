# SPDX-License-Identifier: MIT
"""The host library libvarnel_host.so.1 through ctypes: its structures, its
functions and its error values turned into the package's exceptions.

Everything the package does with a receiver is a call of this library: the
listing and the choice, opening with the access hint, loading the control
and loader libraries for a rate (and the checks of their files), what each
request met, the info document. The library file itself is taken, the first
that applies, from the build tree chosen with `use_libraries(build_tree=...)`
or VARNEL_BUILD_TREE (its host/ folder), from the install's library folder
recorded beside the installed package, from pkg-config's libdir of
varnel_host (a copy installed by pip), or by its soname."""
import ctypes
import os
import subprocess
from ctypes import (CFUNCTYPE, POINTER, Structure, c_char_p, c_double, c_float, c_int,
                    c_int32, c_size_t, c_ubyte, c_uint, c_uint8, c_uint16, c_uint32, c_void_p)
from typing import Any, Callable, Dict, List, Optional, Type

from . import _build, _libusb
from .errors import (Busy, CallFailed, CallInProgress, Error, LibraryError, NoPermission,
                     NoReceiver, NotAReceiver, NotOpened, SeveralReceivers, Unplugged, UsbError,
                     Wedged)

FILE = "libvarnel_host.so.1"

# The error values (enum varnel_host_error).
SUCCESS = 0
ERROR_INVALID_PARAM = -1
ERROR_NO_MEM = -2
ERROR_USB = -3
ERROR_NOT_FOUND = -4
ERROR_SEVERAL = -5
ERROR_NOT_A_RECEIVER = -6
ERROR_ACCESS = -7
ERROR_BUSY = -8
ERROR_LIBRARY = -9
ERROR_NOT_OPENED = -10
ERROR_STALL = -11
ERROR_NO_BYTE = -12
ERROR_UNPLUGGED = -13
ERROR_NOT_ANSWERING = -14
ERROR_CALL_FAILED = -15
ERROR_CAPTURE = -16
ERROR_UNOBSERVED = -17
ERROR_CALL_IN_PROGRESS = -18

# enum varnel_host_library, varnel_host_toggle, varnel_host_fifo.
CONTROL_LIBRARY, LOADER_LIBRARY = 0, 1
LP30, ATT20, SWAPIQ = 0, 1, 2
FIFO_INIT, FIFO_START, FIFO_STOP = 0, 1, 2
COMMAND_BUFFER_BYTES = 256

# Which exception each error value raises; the rest raise Error.
_CLASSES: Dict[int, Type[Error]] = {
    ERROR_USB: UsbError, ERROR_NOT_FOUND: NoReceiver, ERROR_SEVERAL: SeveralReceivers,
    ERROR_NOT_A_RECEIVER: NotAReceiver, ERROR_ACCESS: NoPermission, ERROR_BUSY: Busy,
    ERROR_LIBRARY: LibraryError, ERROR_UNOBSERVED: LibraryError, ERROR_NOT_OPENED: NotOpened,
    ERROR_STALL: CallFailed, ERROR_NO_BYTE: CallFailed, ERROR_CALL_FAILED: CallFailed,
    ERROR_UNPLUGGED: Unplugged, ERROR_NOT_ANSWERING: Wedged,
    ERROR_CALL_IN_PROGRESS: CallInProgress,
}


class Choice(Structure):
    """struct varnel_host_choice: what picks the receiver."""

    _fields_ = [("serial", c_char_p), ("path", c_char_p), ("bus", c_int), ("address", c_int),
                ("vid", c_uint16), ("pid", c_uint16)]


class Device(Structure):
    """struct varnel_host_device: a device as listed."""

    _fields_ = [("bus", c_int), ("address", c_int), ("path", c_char_p), ("vid", c_uint16),
                ("pid", c_uint16), ("serial", c_char_p), ("manufacturer", c_char_p),
                ("product", c_char_p), ("access", c_char_p)]


class Settings(Structure):
    """struct varnel_host_settings: the libraries' folder, the rate, the timeout."""

    _fields_ = [("libdir", c_char_p), ("rate", c_int32), ("timeout_ms", c_uint)]


class Request(Structure):
    """struct varnel_host_request: one vendor request and what it met."""

    _fields_ = [("request_type", c_uint8), ("request", c_uint8), ("value", c_uint16),
                ("index", c_uint16), ("length", c_uint16), ("status", c_int),
                ("number", c_size_t)]


class InfoValues(Structure):
    """struct varnel_host_info_values: versions, clock offset, levels."""

    _fields_ = [("hardware_version", c_float), ("usb_firmware_version", c_float),
                ("clock_offset_hz", c_int32), ("levels_db", c_float * 3)]


class UploadProgress(Structure):
    """struct varnel_host_upload_progress: one step of the FPGA upload."""

    _fields_ = [("phase", c_int), ("chunks_sent", c_uint32), ("chunks_total", c_uint32),
                ("image_bytes", c_uint32), ("chunk_bytes", c_uint32), ("status", c_int),
                ("reply", c_ubyte)]


UPLOAD_CALLBACK = CFUNCTYPE(None, c_void_p, POINTER(UploadProgress))
UPLOAD_PHASES = ["begin", "chunk", "closed", "status", "restart query", "fifo stop",
                 "fifo init"]

_P = c_void_p
_INT = POINTER(c_int)
_FUNCTIONS: Dict[str, Any] = {
    "varnel_host_error_name": (c_char_p, [c_int]),
    "varnel_host_strerror": (c_char_p, [c_int]),
    "varnel_host_error_detail": (c_char_p, []),
    "varnel_host_error_usb_status": (c_int, []),
    "varnel_host_free": (None, [_P]),
    "varnel_host_choice_init": (None, [POINTER(Choice)]),
    "varnel_host_default_ids": (None, [POINTER(c_uint16), POINTER(c_uint16)]),
    "varnel_host_find": (c_int, [POINTER(Choice), c_int, POINTER(_P)]),
    "varnel_host_list_free": (None, [_P]),
    "varnel_host_list_count": (c_size_t, [_P]),
    "varnel_host_list_device": (POINTER(Device), [_P, c_size_t]),
    "varnel_host_list_json": (c_int, [_P, POINTER(_P)]),
    "varnel_host_device_text": (c_int, [POINTER(Device), POINTER(_P)]),
    "varnel_host_list_choose": (c_int, [_P, POINTER(c_size_t)]),
    "varnel_host_settings_init": (None, [POINTER(Settings)]),
    "varnel_host_open": (c_int, [_P, c_size_t, POINTER(Settings), POINTER(_P)]),
    "varnel_host_open_chosen": (c_int, [POINTER(Choice), POINTER(Settings), POINTER(_P)]),
    "varnel_host_adopt": (c_int, [_P, POINTER(Choice), POINTER(Settings), POINTER(_P)]),
    "varnel_host_close": (c_int, [_P]),
    "varnel_host_receiver_device": (POINTER(Device), [_P]),
    "varnel_host_libusb_handle": (_P, [_P]),
    "varnel_host_set_timeout": (None, [_P, c_uint]),
    "varnel_host_load_control": (c_int, [_P]),
    "varnel_host_load_loader": (c_int, [_P]),
    "varnel_host_library_file": (c_char_p, [_P, c_int]),
    "varnel_host_last_request": (c_int, [_P, POINTER(Request)]),
    "varnel_host_failed_count": (c_size_t, [_P]),
    "varnel_host_failed_request": (c_int, [_P, c_size_t, POINTER(Request)]),
    "varnel_host_capture": (c_int, [_P, c_char_p]),
    "varnel_host_capture_close": (c_int, [_P, _INT]),
    "varnel_host_init": (c_int, [_P, UPLOAD_CALLBACK, _P, _INT]),
    "varnel_host_open_hw": (c_int, [_P, _INT]),
    "varnel_host_tune": (c_int, [_P, c_int32, _INT]),
    "varnel_host_set_toggle": (c_int, [_P, c_int, c_int]),
    "varnel_host_filter": (c_int, [_P, c_uint16, _INT, _INT]),
    "varnel_host_adc_configure": (c_int, [_P, _INT]),
    "varnel_host_adc_read": (c_int, [_P, c_uint8, POINTER(c_uint8), _INT]),
    "varnel_host_adc_write": (c_int, [_P, c_uint8, c_uint8, _INT]),
    "varnel_host_fifo": (c_int, [_P, c_int, _INT]),
    "varnel_host_command": (c_int, [_P, c_int32, POINTER(c_ubyte), _INT]),
    "varnel_host_eeprom_read": (c_int, [_P, c_uint16, POINTER(c_ubyte), c_uint16,
                                        POINTER(c_uint8), _INT]),
    "varnel_host_level_offset": (c_int, [_P, c_uint16, POINTER(c_double), _INT]),
    "varnel_host_versions": (c_int, [_P, POINTER(c_float), POINTER(c_float)]),
    "varnel_host_load_control_only": (c_int, [POINTER(Settings)]),
    "varnel_host_state_object": (_P, [_P, c_char_p]),
    "varnel_host_state_json": (c_int, [_P, POINTER(_P)]),
    "varnel_host_read_info": (c_int, [_P, POINTER(_P)]),
    "varnel_host_info_free": (None, [_P]),
    "varnel_host_info_values": (POINTER(InfoValues), [_P]),
    "varnel_host_info_warning_count": (c_size_t, [_P]),
    "varnel_host_info_warning": (c_char_p, [_P, c_size_t]),
    "varnel_host_info_json": (c_char_p, [_P]),
}

_library: Optional[ctypes.CDLL] = None
# The build tree use_libraries(build_tree=...) chose; None: the environment's.
chosen_build_tree: Optional[str] = None


def loaded() -> bool:
    """Whether the host library is loaded in this process."""
    return _library is not None


def _pkg_config_libdir(module: str) -> Optional[str]:
    """pkg-config's libdir of a module, or None (no pkg-config, no such module).

    The .pc file requires libusb-1.0, whose own .pc a host without libusb's
    development files lacks: the libdir is asked without following Requires
    (pkgconf's --maximum-traverse-depth), and plainly where that option is
    unknown."""
    attempts: List[List[str]] = [["--maximum-traverse-depth=1"], []]
    for options in attempts:
        try:
            done = subprocess.run(["pkg-config", *options, "--variable=libdir", module],
                                  capture_output=True, text=True, timeout=10, check=False)
        except (OSError, subprocess.SubprocessError):
            return None
        libdir = str(done.stdout).strip()
        if done.returncode == 0 and libdir:
            return libdir
    return None


def _candidates() -> List[str]:
    """Where the host library file is looked for, in order: the build tree
    (chosen, or VARNEL_BUILD_TREE), the install's libdir recorded beside the
    package, pkg-config's libdir of varnel_host, the dynamic loader's search.
    It then finds the driver libraries itself."""
    tree = chosen_build_tree or os.environ.get("VARNEL_BUILD_TREE") or None
    if tree:
        return [os.path.join(tree, "host", FILE)]
    found = []
    if _build.LIBDIR is not None:
        here = os.path.dirname(os.path.abspath(__file__))
        found.append(os.path.normpath(os.path.join(here, _build.LIBDIR, FILE)))
    else:
        libdir = _pkg_config_libdir("varnel_host")
        if libdir is not None:
            found.append(os.path.join(libdir, FILE))
    return found + [FILE]


def lib() -> ctypes.CDLL:
    """The host library, loaded once, every function declared."""
    global _library
    if _library is None:
        tried = []
        for path in _candidates():
            if path != FILE and not os.path.exists(path):
                tried.append(f"{path}: no such file")
                continue
            try:
                library = ctypes.CDLL(path, mode=os.RTLD_NOW | os.RTLD_LOCAL)
                break
            except OSError as e:
                tried.append(str(e))
        else:
            raise LibraryError(f"cannot load the host library {FILE}: " + "; ".join(tried))
        missing = [name for name in _FUNCTIONS if not hasattr(library, name)]
        if missing:
            raise LibraryError(f"the host library {library._name} lacks " + ", ".join(missing))
        for name, (restype, argtypes) in _FUNCTIONS.items():
            function = getattr(library, name)
            function.restype, function.argtypes = restype, argtypes
        _library = library
    return _library


def text(value: Optional[bytes]) -> Optional[str]:
    """A C string of the library as str (None for null)."""
    return None if value is None else value.decode("utf-8", errors="replace")


def taken(pointer: c_void_p) -> str:
    """A string the library allocated, as str; frees it."""
    try:
        return ctypes.string_at(pointer.value).decode("utf-8", errors="replace") \
            if pointer.value else ""
    finally:
        lib().varnel_host_free(pointer)


def error_name(code: int) -> str:
    """The library's name of an error value ("VARNEL_HOST_ERROR_STALL")."""
    return text(lib().varnel_host_error_name(code)) or "VARNEL_HOST_ERROR_UNKNOWN"


def message(code: int) -> str:
    """What the host library says of this thread's last failure: for what an
    operation's requests met, its one-line message and the detail (which
    request); for the rest the detail alone, as the tool gives it (the
    access hint, every library file tried and why, which receiver is not
    there), else the message."""
    library = lib()
    detail = text(library.varnel_host_error_detail()) or ""
    words = text(library.varnel_host_strerror(code)) or error_name(code)
    if code in _MET:
        return f"{words}: {detail}" if detail else words
    return detail or words


# The errors that tell what an operation's requests met.
_MET = (ERROR_STALL, ERROR_NO_BYTE, ERROR_UNPLUGGED, ERROR_NOT_ANSWERING, ERROR_CALL_FAILED,
        ERROR_USB)


def libusb_error_name(status: int) -> Optional[str]:
    """libusb's name of a LIBUSB_ERROR_... status (None for 0 or more)."""
    return _libusb.error_name(status) if status < 0 else None


def exception(code: int, what: str, libusb_status: Optional[int] = None,
              function: Optional[str] = None, result: Optional[int] = None,
              **extra: Any) -> Error:
    """The exception for an error value of the library: the class of that
    value, the message "what: the library's message and detail", the
    libusb status behind it by name."""
    if libusb_status is None:
        libusb_status = lib().varnel_host_error_usb_status()
    usb = libusb_error_name(libusb_status)
    kind = _CLASSES.get(code, Error)
    text_ = f"{what}: {message(code)}" if what else message(code)
    e: Error
    if issubclass(kind, (NoReceiver, SeveralReceivers)):
        e = kind(text_, extra.get("receivers", []))
    else:
        e = kind(text_, usb, function, result)
    e.error = error_name(code)
    if usb is not None:
        e.libusb_error = usb
    return e


def checked(code: int, what: str, **details: Any) -> None:
    """Raises the exception for code when it is not SUCCESS."""
    if code != SUCCESS:
        raise exception(code, what, **details)


def progress_callback(progress: Optional[Callable[[Dict[str, Any]], None]]) -> Any:
    """The C callback for an upload progress function (or a null one)."""
    if progress is None:
        return ctypes.cast(c_void_p(), UPLOAD_CALLBACK)  # a null callback
    tell = progress

    def call(_user: Any, step: Any) -> None:
        p = step.contents
        tell({"phase": UPLOAD_PHASES[p.phase] if 0 <= p.phase < len(UPLOAD_PHASES)
                  else p.phase, "chunks_sent": p.chunks_sent, "chunks_total": p.chunks_total,
                  "image_bytes": p.image_bytes, "chunk_bytes": p.chunk_bytes,
                  "status": p.status, "reply": p.reply})
    return UPLOAD_CALLBACK(call)
