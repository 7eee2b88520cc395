# SPDX-License-Identifier: MIT
"""One receiver driven through the libraries: `open` and the Receiver."""
import ctypes
import os
import threading
from ctypes import byref, c_int32, c_ubyte, c_uint8, c_void_p
from typing import Any, Callable, Dict, Optional, TypeVar

from . import _configuration, _enumeration, _libraries, _libusb
from ._declarations import COMMAND_SIZES
from ._state import State
from .errors import (AlreadyOpen, Busy, CallFailed, CallInProgress, Error, NoPermission,
                     Unplugged, UsbError, Wedged)

_LOW_PASS, _ATTENUATOR, _SWAP_IQ, _FILTER = 6, 7, 55, 48

_open_receiver: Optional["Receiver"] = None
_open_lock = threading.Lock()
T = TypeVar("T")


def _handle_address(handle: Any) -> int:
    """The libusb_device_handle * of a usb1 handle, a ctypes pointer or an int."""
    inner = getattr(handle, "_USBDeviceHandle__handle", None)  # python3-usb1's handle
    if inner is not None:
        handle = inner
    if isinstance(handle, int):
        address = handle
    elif isinstance(handle, (ctypes._Pointer, ctypes.c_void_p)):
        address = ctypes.cast(handle, c_void_p).value or 0
    else:
        raise TypeError(f"handle= takes a usb1.USBDeviceHandle, a ctypes pointer or an address, "
                        f"not {type(handle).__name__}")
    if not address:
        raise ValueError("handle= is a null pointer")
    return address


def _access_denied(vid: int, pid: int) -> NoPermission:
    """The error for LIBUSB_ERROR_ACCESS, with what to do about the udev rule."""
    ids = f"{vid:04x}:{pid:04x}"
    text = f"no permission to open the receiver {ids} (LIBUSB_ERROR_ACCESS): "
    rule, installed = _configuration.UDEV_RULE_NAME, _configuration.UDEV_RULE_INSTALLED
    if (vid, pid) != (_configuration.USB_VID, _configuration.USB_PID):
        text += (f"the udev rule {rule} matches {_configuration.USB_VID:04x}:"
                 f"{_configuration.USB_PID:04x} only; rebuild with -DVARNEL_USB_VID=0x{vid:04x} "
                 f"-DVARNEL_USB_PID=0x{pid:04x}, install it as {installed} and replug the receiver")
    elif not (os.path.exists(installed) or os.path.exists(f"/etc/udev/rules.d/{rule}")):
        text += (f"install the udev rule {rule} as {installed} (cmake --install, or the "
                 "varnel-tools package), run udevadm control --reload and replug the receiver")
    else:
        text += (f"the udev rule {rule} is installed; join group plugdev (then log in again) or "
                 "use the local seat, and replug the receiver")
    return NoPermission(text, "LIBUSB_ERROR_ACCESS")


def _identity(handle: int) -> Dict[str, Any]:
    """The list fields of the device a handle is open on (strings from sysfs)."""
    device = _libusb.lib().libusb_get_device(handle)
    d = _libusb.descriptor(device)
    path = _libusb.port_path(device)
    lib = _libusb.lib()
    return {"bus": lib.libusb_get_bus_number(device),
            "address": lib.libusb_get_device_address(device), "path": path,
            "vid": f"{d.idVendor:04x}" if d else None, "pid": f"{d.idProduct:04x}" if d else None,
            "serial": _enumeration._sysfs(path, "serial"),
            "manufacturer": _enumeration._sysfs(path, "manufacturer"),
            "product": _enumeration._sysfs(path, "product"), "access": "ok"}


class Receiver:
    """A receiver opened by `varnel.open`, driven through the libraries.

    Use it as a context manager, or call `close`. The methods call the
    library functions named in their docstrings on this receiver's handle;
    a call that reports failure raises a `varnel.Error` (`Unplugged` when the
    receiver is gone, `CallFailed` otherwise). The libraries print their
    messages on standard output. Every call waits for the receiver without a
    time limit, as the libraries do: a receiver that stops answering blocks
    the call for good (see `varnel.with_deadline`). One call at a time: a
    call while another runs raises `CallInProgress`."""

    def __init__(self, rate: int, handle: int, context: Optional[_libusb.Context],
                 identity: Dict[str, Any]) -> None:
        self.rate = rate
        self.identity = identity
        self._handle = handle
        self._context = context
        self._busy = threading.Lock()
        self._closed = False
        self._state = State()

    # -- plumbing ------------------------------------------------------------

    @property
    def handle(self) -> int:
        """The libusb_device_handle * the libraries are driven on, as an address."""
        return self._handle

    @property
    def state(self) -> State:
        """The control library's state block (`rx.state.offsetLevel`, `rx.state.as_dict()`)."""
        return self._state

    def _call(self, name: str, *args: Any, library: Optional[ctypes.CDLL] = None) -> Any:
        if self._closed:
            raise Error("the receiver is closed")
        if not self._busy.acquire(blocking=False):
            raise CallInProgress(f"{name}: another call of the libraries is still running on "
                                 "this receiver (a wedged call keeps it until the receiver "
                                 "answers or is unplugged)")
        try:
            return getattr(library or _libraries.control(), name)(self._handle, *args)
        finally:
            _libraries.flush_stdout()
            self._busy.release()

    def _checked(self, name: str, result: int, what: str) -> int:
        """Raises for a result of 0: Unplugged when the receiver is gone."""
        if result != 0:
            return result
        code = _libusb.status(self._handle)
        if code == _libusb.ERROR_NO_DEVICE:
            raise Unplugged(f"{what}: the receiver is gone (LIBUSB_ERROR_NO_DEVICE)",
                            "LIBUSB_ERROR_NO_DEVICE", name, result)
        raise CallFailed(f"{what} failed: {name} returned 0 (the receiver stalled, gave no "
                         "byte or did not acknowledge; libusb's failures are printed on "
                         "standard output)", None, name, result)

    # -- the calling order ---------------------------------------------------

    def init(self) -> int:
        """varnel_hw_init of the loader for this rate: uploads the FPGA image.

        Returns the configuration status byte (1 to 255); a status of 0 (the
        image was not accepted) raises. Takes the 3,322 transfers of the upload
        plus one or two seconds. Blocks while the receiver does not answer."""
        status = self._call("varnel_hw_init", library=_libraries.loader(self.rate))
        return self._checked("varnel_hw_init", status, "configuring the FPGA")

    def open(self) -> int:
        """OpenHW(handle, rate): versions, ADC, calibration, front end out.

        Returns its result (1); 0 (the last front-end request failed) raises.
        Takes about one second. Blocks while the receiver does not answer."""
        return self._checked("OpenHW", self._call("OpenHW", self.rate), "OpenHW")

    def tune(self, hz: int) -> int:
        """SetHWLO(handle, &hz): tunes the NCO (hz a signed 32-bit integer).

        Returns the result (1); a failed tuning raises. `tuned_hz` then gives
        the frequency the NCO got. Blocks while the receiver does not answer."""
        if not -2**31 <= hz < 2**31:
            raise ValueError(f"{hz} Hz is out of range: -2147483648 to 2147483647")
        frequency = c_int32(hz)
        return self._checked("SetHWLO", self._call("SetHWLO", byref(frequency)),
                             f"tuning to {hz} Hz")

    @property
    def tuned_hz(self) -> float:
        """The NCO's actual frequency: the word sent times the clock of the last
        tuning over 2^32 (0.0 before any tuning)."""
        s = self._state
        word = s.twMS << 16 | s.twLS
        return word * s.uSampleFrequencyCorr / 2**32

    # -- the front end (Cmd_ExtIO 6, 7, 55; read back from the state block) --

    def _switch(self, command: int, on: bool, what: str) -> None:
        buffer = (c_ubyte * 1)(1 if on else 0)
        self._checked("Cmd_ExtIO", self._call("Cmd_ExtIO", command, buffer, 0),
                      f"switching the {what} {'on' if on else 'off'}")

    @property
    def lp30(self) -> bool:
        """The 30 MHz low-pass filter: bit 0 of hwConfigurationCode.

        Setting it sends Cmd_ExtIO 6, the command the set_en_ext_io_LP30 toggle
        sends (the toggle itself returns nothing); the library recomputes
        offsetLevel. A failed request raises; the bit keeps the requested state."""
        return bool(self._state.hwConfigurationCode & 0x01)

    @lp30.setter
    def lp30(self, on: bool) -> None:
        self._switch(_LOW_PASS, on, "low-pass filter")

    @property
    def att20(self) -> bool:
        """The 20 dB attenuator: bit 1 of hwConfigurationCode (Cmd_ExtIO 7 to set,
        as set_en_ext_io_ATT20 does; offsetLevel follows)."""
        return bool(self._state.hwConfigurationCode & 0x02)

    @att20.setter
    def att20(self, on: bool) -> None:
        self._switch(_ATTENUATOR, on, "attenuator")

    @property
    def swapiq(self) -> bool:
        """The I/Q swap option for the host: swapIQchannels == 1 (Cmd_ExtIO 55 to
        set, as set_en_ext_io_SWAPIQ does; no request)."""
        return self._state.swapIQchannels == 1

    @swapiq.setter
    def swapiq(self, on: bool) -> None:
        self._switch(_SWAP_IQ, on, "I/Q swap")

    def filter(self, code: int) -> int:
        """Cmd_ExtIO 48: the external filter code (-128 to 255, sent as a signed
        byte widened to 16 bits). Returns the result (1); a failure raises."""
        if not -128 <= code <= 255:
            raise ValueError(f"filter code {code} is out of range: -128 to 255")
        buffer = (c_ubyte * 1)(code & 0xFF)
        return self._checked("Cmd_ExtIO", self._call("Cmd_ExtIO", _FILTER, buffer, 0),
                             f"setting filter code {code}")

    # -- ADC, FIFO, raw commands, EEPROM -------------------------------------

    def adc_read(self, register: int) -> int:
        """ReadADCregister: the value of one register of the ADC register table
        (indexADS4142_45). Raises for a register outside it or a failed read."""
        value = c_ubyte()
        result = self._call("ReadADCregister", register, byref(value))
        self._checked("ReadADCregister", result,
                      f"reading ADC register 0x{register:02X} (is it in indexADS4142_45?)")
        return value.value

    def adc_write(self, register: int, value: int) -> int:
        """WriteADCregister: writes one register of the ADC register table.
        Returns the result (1); an address outside the table or a write the
        receiver does not acknowledge raises."""
        if not 0 <= value <= 255:
            raise ValueError(f"ADC value {value} is out of range: 0 to 255")
        result = self._call("WriteADCregister", register, value)
        return self._checked("WriteADCregister", result,
                             f"writing 0x{value:02X} to ADC register 0x{register:02X} "
                             "(is it in indexADS4142_45?)")

    def fifo_start(self) -> int:
        """StartFIFO: starts the sample FIFO; returns the result (1)."""
        return self._checked("StartFIFO", self._call("StartFIFO"), "starting the FIFO")

    def fifo_stop(self) -> int:
        """StopFIFO: stops the sample FIFO; returns the result (1)."""
        return self._checked("StopFIFO", self._call("StopFIFO"), "stopping the FIFO")

    def fifo_init(self) -> int:
        """InitializeFIFO: initialises the sample FIFO; returns the result (1)."""
        return self._checked("InitializeFIFO", self._call("InitializeFIFO"),
                             "initialising the FIFO")

    def cmd(self, command: int, data: bytes = b"") -> bytes:
        """Cmd_ExtIO(handle, command, buffer, 0) with `data` at the start of the
        buffer; returns the buffer's bytes the command answers in (b"" for
        commands that answer nothing). A result of 0 raises; a number the
        library does not run raises ValueError without a call."""
        if command not in COMMAND_SIZES:
            raise ValueError(f"Cmd_ExtIO runs commands {sorted(COMMAND_SIZES)}, not {command}")
        size = COMMAND_SIZES[command]
        buffer = (c_ubyte * max(size, len(data), 1)).from_buffer_copy(
            bytes(data).ljust(max(size, len(data), 1), b"\0"))
        self._checked("Cmd_ExtIO", self._call("Cmd_ExtIO", command, buffer, 0),
                      f"Cmd_ExtIO {command}")
        return bytes(buffer[:size])

    def eeprom(self, address: int, length: int) -> bytes:
        """EEPROMread: `length` EEPROM bytes from `address` (e.g. 0x4000, 32)."""
        if not 0 < length <= 0xFFFF or not 0 <= address <= 0xFFFF:
            raise ValueError("EEPROM address and length are 16-bit, length at least 1")
        buffer = (c_ubyte * length)()
        count = c_uint8()
        result = self._call("EEPROMread", buffer, address, length, byref(count))
        self._checked("EEPROMread", result, f"reading {length} EEPROM bytes at 0x{address:04X}")
        return bytes(buffer)

    # -- closing -------------------------------------------------------------

    def close(self) -> None:
        """Lets go of the receiver: releases and closes the handle varnel.open
        opened (a handle passed in stays the caller's). The state block stays
        as it is. While a call is still running (wedged), the handle is left
        alone and this process cannot open a receiver again."""
        global _open_receiver
        if self._closed:
            return
        self._closed = True
        if not self._busy.acquire(blocking=False):
            return  # a wedged call still uses the handle and the state block
        try:
            if self._context is not None:
                lib = _libusb.lib()
                lib.libusb_release_interface(self._handle, 0)
                lib.libusb_close(self._handle)
                self._context.close()
        finally:
            self._busy.release()
            with _open_lock:
                if _open_receiver is self:
                    _open_receiver = None

    def __enter__(self) -> "Receiver":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()


def open(rate: int = 1536000, serial: Optional[str] = None, path: Optional[str] = None,
         bus: Optional[int] = None, address: Optional[int] = None, handle: Any = None,
         vid: Optional[int] = None, pid: Optional[int] = None) -> Receiver:
    """Opens a receiver and returns a `Receiver` (a context manager).

    rate: the output rate, 1536000 or 768000 (the loader library and OpenHW's).
    serial: exact, or a prefix that matches one receiver; path: the port path
    ("1-1", "1-4.2"); bus and address: both or neither; vid and pid: other USB
    IDs than the build's. Several matching receivers without a choice raise
    SeveralReceivers with the list; none raises NoReceiver.
    handle: a libusb device handle the script already owns (a usb1
    USBDeviceHandle, a ctypes pointer or an address): nothing is opened,
    claimed or closed, and the script keeps streaming samples on it.

    Raises NoPermission (with the udev hint), Busy, Unplugged, LibraryError;
    AlreadyOpen when a receiver is open in this process (one state block per
    process). Every call on the receiver waits without a time limit."""
    global _open_receiver
    if rate not in _libraries.RATES:
        raise ValueError(f"rate {rate}: the loader libraries are for 1536000 and 768000 S/s")
    with _open_lock:
        if _open_receiver is not None:
            raise AlreadyOpen("a receiver is open in this process already: the control "
                              "library keeps one state block per process; close it first")
        _libraries.control()
        _libraries.loader(rate)
        if handle is not None:
            if any(v is not None for v in (serial, path, bus, address, vid, pid)):
                raise ValueError("handle= names the receiver; give no other choice with it")
            address_of = _handle_address(handle)
            receiver = Receiver(rate, address_of, None, _identity(address_of))
        else:
            receiver = _open_chosen(rate, serial, path, bus, address, vid, pid)
        _open_receiver = receiver
        return receiver


def _open_chosen(rate: int, serial: Optional[str], path: Optional[str], bus: Optional[int],
                 address: Optional[int], vid: Optional[int], pid: Optional[int]) -> Receiver:
    want_vid, want_pid = _enumeration.ids(vid, pid)
    lib = _libusb.lib()
    context = _libusb.Context()
    try:
        devices = context.devices()
        try:
            found = _enumeration.receivers(devices, want_vid, want_pid)
            device, identity = _enumeration.choose(found, want_vid, want_pid, serial, path, bus,
                                                   address)
            handle = c_void_p()
            code = lib.libusb_open(device, byref(handle))
        finally:
            devices.free()
        if code == _libusb.ERROR_ACCESS:
            raise _access_denied(want_vid, want_pid)
        if code < 0:
            raise _usb_failure(f"opening the receiver at {identity['path']}", code)
        code = lib.libusb_claim_interface(handle, 0)
        if code < 0:
            lib.libusb_close(handle)
            raise _usb_failure("claiming the receiver's interface 0", code)
        identity["access"] = "ok"
        return Receiver(rate, handle.value, context, identity)
    except BaseException:
        context.close()
        raise


def _usb_failure(what: str, code: int) -> Error:
    name = _libusb.error_name(code)
    kind = {_libusb.ERROR_NO_DEVICE: Unplugged, _libusb.ERROR_BUSY: Busy}.get(code, UsbError)
    return kind(f"{what}: {name}", name)


def with_deadline(seconds: float, function: Callable[..., T], *args: Any, **kwargs: Any) -> T:
    """Runs function(*args, **kwargs) on a thread of its own and waits at most
    `seconds` for it: returns its result or raises what it raised.

    The libraries wait for the receiver without a time limit and the package
    cannot stand between them and libusb, so a receiver that stops answering
    blocks the call for good. Past the deadline this raises `Wedged`; the call
    keeps waiting on its thread (a daemon thread, so the process can still
    exit), and the receiver takes no other call (`CallInProgress`) until it
    answers. To get the receiver back without ending the script, run the
    session in a child process and end that instead (README, "Python")."""
    box: Dict[str, Any] = {}

    def run() -> None:
        try:
            box["result"] = function(*args, **kwargs)
        except BaseException as e:  # handed to the caller below
            box["error"] = e

    name = getattr(function, "__qualname__", repr(function))
    thread = threading.Thread(target=run, name=f"varnel {name}", daemon=True)
    thread.start()
    thread.join(seconds)
    if thread.is_alive():
        raise Wedged(f"{name} did not finish within {seconds} s: the receiver is not answering "
                     "(the call still waits on its thread)")
    if "error" in box:
        raise box["error"]
    return box["result"]
