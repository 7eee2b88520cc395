# SPDX-License-Identifier: MIT
"""One receiver driven through the libraries: the Receiver and its hold on
the handle and on the process's one state block."""
import ctypes
import threading
import weakref
from ctypes import byref, c_int32, c_ubyte, c_uint8
from typing import Any, Dict, Optional

from . import _checks, _libraries, _libusb
from ._declarations import COMMAND_NUMBERS, COMMAND_SIZES, FRONT_END_CODES
from ._state import State
from .errors import AlreadyOpen, CallFailed, CallInProgress, Error, Unplugged

# Cmd_ExtIO commands of the front end, and hwConfigurationCode's bits.
_LOW_PASS = COMMAND_NUMBERS["LowPass"]
_ATTENUATOR = COMMAND_NUMBERS["Atten"]
_SWAP_IQ = COMMAND_NUMBERS["SwapIq"]
_FILTER = COMMAND_NUMBERS["FilterCode"]
_LOW_PASS_BIT = FRONT_END_CODES["LowPassIn"]
_ATTENUATOR_BIT = FRONT_END_CODES["AttenIn"]
# The most bytes `cmd` puts at the start of the buffer: the largest buffer a
# command reads or writes (the tool's limit too).
CMD_BYTES_MAX = max(COMMAND_SIZES.values())
INT32_MIN, INT32_MAX = -2**31, 2**31 - 1


class Hold:
    """What an open Receiver holds: the handle (and, when the package opened
    it, its context) and the process's one state block.

    Kept apart from the Receiver so that a Receiver dropped without close()
    lets go of both when it is collected. A call that is running keeps them:
    closing while it runs is finished by that call when it returns."""

    def __init__(self, handle: int, context: Optional[_libusb.Context]) -> None:
        self.handle = handle
        self.context = context
        self.guard = threading.Lock()
        self.running = False
        self.closing = False
        self.released = False

    def enter(self, name: str) -> None:
        """Marks a call as running; raises when closed or another call runs."""
        with self.guard:
            if self.closing:
                raise Error(f"{name}: the receiver is closed")
            if self.running:
                raise CallInProgress(f"{name}: another call of the libraries is still running "
                                     "on this receiver (a wedged call keeps it until the "
                                     "receiver answers or is unplugged)")
            self.running = True

    def leave(self) -> None:
        """Ends a call; finishes a close that was asked for while it ran."""
        with self.guard:
            self.running = False
            if self.closing:
                self._release()

    def close(self) -> None:
        """Lets go now, or when the running call returns."""
        with self.guard:
            self.closing = True
            if not self.running:
                self._release()

    def _release(self) -> None:
        global _held
        if self.released:
            return
        self.released = True
        if self.context is not None:
            lib = _libusb.lib()
            lib.libusb_release_interface(self.handle, 0)
            lib.libusb_close(self.handle)
            self.context.close()
        with _slot:
            if _held is self:
                _held = None


# The one Hold of the process (the control library has one state block).
_held: Optional[Hold] = None
_slot = threading.Lock()


def _refuse_when_taken() -> None:
    if _held is not None:
        pending = " (its close waits for the call running on it)" if _held.closing else ""
        raise AlreadyOpen("a receiver is open in this process already" + pending +
                          ": the control library keeps one state block per process; "
                          "close it first")


def ensure_slot_free() -> None:
    """Raises AlreadyOpen while a receiver holds the process's state block."""
    with _slot:
        _refuse_when_taken()


def take_slot(hold: Hold) -> None:
    """Makes `hold` the process's one; raises AlreadyOpen while another holds it."""
    global _held
    with _slot:
        _refuse_when_taken()
        _held = hold


class Receiver:
    """A receiver opened by `varnel.open`, driven through the libraries.

    Use it as a context manager, or call `close`; a Receiver dropped without
    `close` is closed when it is collected. The methods call the library
    functions named in their docstrings on this receiver's handle; a call
    that reports failure raises a `varnel.Error` (`Unplugged` when the
    receiver is gone, `CallFailed` otherwise). The libraries print their
    messages on standard output. Every call waits for the receiver without a
    time limit, as the libraries do: a receiver that stops answering blocks
    the call for good (see `varnel.with_deadline`). One call at a time: a
    call while another runs raises `CallInProgress`. Arguments of the wrong
    type raise TypeError, numbers outside their C type ValueError, before
    any request."""

    def __init__(self, rate: int, hold: Hold, identity: Dict[str, Any]) -> None:
        if not isinstance(hold, Hold):
            raise TypeError("a Receiver is made by varnel.open(), not by hand")
        self.rate = rate
        self.identity = identity
        self._hold = hold
        self._state = State()
        self._finalizer = weakref.finalize(self, hold.close)

    # -- plumbing ------------------------------------------------------------

    @property
    def handle(self) -> int:
        """The libusb_device_handle * the libraries are driven on, as an address."""
        return self._hold.handle

    @property
    def state(self) -> State:
        """The control library's state block (`rx.state.offsetLevel`, `rx.state.as_dict()`)."""
        return self._state

    def _run(self, name: str, *args: Any, library: Optional[ctypes.CDLL] = None,
             check: Optional[str] = None) -> Any:
        """Calls library function `name` on the handle, one call at a time.
        With `check` (what the call does, for the message) a result of 0
        raises: Unplugged when the receiver is gone, CallFailed otherwise."""
        function = getattr(library or _libraries.control(), name)
        self._hold.enter(name)
        try:
            result = function(self._hold.handle, *args)
            # Asked while the handle is surely still open (a close waits for leave).
            gone = (check is not None and result == 0
                    and _libusb.status(self._hold.handle) == _libusb.ERROR_NO_DEVICE)
        finally:
            _libraries.flush_stdout()
            self._hold.leave()
        if check is None or result != 0:
            return result
        if gone:
            raise Unplugged(f"{check}: the receiver is gone (LIBUSB_ERROR_NO_DEVICE)",
                            "LIBUSB_ERROR_NO_DEVICE", name, result)
        raise CallFailed(f"{check} failed: {name} returned 0 (the receiver stalled, gave no "
                         "byte or did not acknowledge; libusb's failures are printed on "
                         "standard output)", None, name, result)

    def _call(self, name: str, what: str, *args: Any,
              library: Optional[ctypes.CDLL] = None) -> int:
        """`_run` with its result checked: a result of 0 raises."""
        result: int = self._run(name, *args, library=library, check=what)
        return result

    # -- the calling order ---------------------------------------------------

    def init(self) -> int:
        """varnel_hw_init of the loader for this rate: uploads the FPGA image.

        Returns the configuration status byte (1 to 255); a status of 0 (the
        image was not accepted) raises. Takes the 3,322 transfers of the upload
        plus one or two seconds. Blocks while the receiver does not answer."""
        return self._call("varnel_hw_init", "configuring the FPGA",
                          library=_libraries.loader(self.rate))

    def open(self) -> int:
        """OpenHW(handle, rate): versions, ADC, calibration, front end out.

        Returns its result (1); 0 (the last front-end request failed) raises.
        Takes about one second. Blocks while the receiver does not answer."""
        return self._call("OpenHW", "OpenHW", self.rate)

    def tune(self, hz: int) -> int:
        """SetHWLO(handle, &hz): tunes the NCO (hz an int, -2147483648 to
        2147483647, as the library's signed 32-bit frequency).

        Returns the result (1); a failed tuning raises. `tuned_hz` then gives
        the frequency the NCO got. Blocks while the receiver does not answer."""
        hz = _checks.integer("tune: hz", hz, INT32_MIN, INT32_MAX)
        return self._call("SetHWLO", f"tuning to {hz} Hz", byref(c_int32(hz)))

    @property
    def tuned_hz(self) -> float:
        """The NCO's actual frequency: the word sent times the clock of the last
        tuning over 2^32 (0.0 before any tuning)."""
        s = self._state
        word = s.twMS << 16 | s.twLS
        return word * s.uSampleFrequencyCorr / 2**32

    # -- the front end (Cmd_ExtIO 6, 7, 55; read back from the state block) --

    def _switch(self, command: int, on: Any, name: str, what: str) -> None:
        state = _checks.integer(name, on, 0, 1) if not isinstance(on, bool) else int(on)
        buffer = (c_ubyte * 1)(state)
        self._call("Cmd_ExtIO", f"switching the {what} {'on' if state else 'off'}", command,
                   buffer, 0)

    @property
    def lp30(self) -> bool:
        """The 30 MHz low-pass filter: bit 0 of hwConfigurationCode.

        Setting it (True or False, or 1 or 0) sends Cmd_ExtIO 6, the command
        the set_en_ext_io_LP30 toggle sends (the toggle itself returns
        nothing); the library recomputes offsetLevel. A failed request raises;
        the bit keeps the requested state."""
        return bool(self._state.hwConfigurationCode & _LOW_PASS_BIT)

    @lp30.setter
    def lp30(self, on: bool) -> None:
        self._switch(_LOW_PASS, on, "lp30", "low-pass filter")

    @property
    def att20(self) -> bool:
        """The 20 dB attenuator: bit 1 of hwConfigurationCode (Cmd_ExtIO 7 to set,
        as set_en_ext_io_ATT20 does; offsetLevel follows)."""
        return bool(self._state.hwConfigurationCode & _ATTENUATOR_BIT)

    @att20.setter
    def att20(self, on: bool) -> None:
        self._switch(_ATTENUATOR, on, "att20", "attenuator")

    @property
    def swapiq(self) -> bool:
        """The I/Q swap option for the host: swapIQchannels == 1 (Cmd_ExtIO 55 to
        set, as set_en_ext_io_SWAPIQ does; no request)."""
        return self._state.swapIQchannels == 1

    @swapiq.setter
    def swapiq(self, on: bool) -> None:
        self._switch(_SWAP_IQ, on, "swapiq", "I/Q swap")

    def filter(self, code: int) -> int:
        """The external filter code (0 to 65535), as the tool's `filter` sends
        it: Cmd_ExtIO 48 where its signed byte, widened to 16 bits, carries
        the code unchanged (0 to 127, 0xFF80 to 0xFFFF), SetExtIOfilters
        otherwise. Returns the result (1); a failure raises."""
        code = _checks.integer("filter code", code, 0, 0xFFFF)
        byte = code & 0xFF
        if (byte | (0xFF00 if byte & 0x80 else 0)) == code:
            buffer = (c_ubyte * 1)(byte)
            return self._call("Cmd_ExtIO", f"setting filter code {code}", _FILTER, buffer, 0)
        return self._call("SetExtIOfilters", f"setting filter code {code}", code)

    # -- ADC, FIFO, raw commands, EEPROM -------------------------------------

    def adc_read(self, register: int) -> int:
        """ReadADCregister: the value of one register (0 to 255) of the ADC
        register table (indexADS4142_45). Raises for a register outside it or
        a failed read."""
        register = _checks.integer("ADC register", register, 0, 0xFF)
        value = c_ubyte()
        self._call("ReadADCregister",
                   f"reading ADC register 0x{register:02X} (is it in indexADS4142_45?)",
                   register, byref(value))
        return value.value

    def adc_write(self, register: int, value: int) -> int:
        """WriteADCregister: writes a value (0 to 255) to one register (0 to
        255) of the ADC register table. Returns the result (1); an address
        outside the table or a write the receiver does not acknowledge raises."""
        register = _checks.integer("ADC register", register, 0, 0xFF)
        value = _checks.integer("ADC value", value, 0, 0xFF)
        return self._call("WriteADCregister",
                          f"writing 0x{value:02X} to ADC register 0x{register:02X} "
                          "(is it in indexADS4142_45?)", register, value)

    def fifo_start(self) -> int:
        """StartFIFO: starts the sample FIFO; returns the result (1)."""
        return self._call("StartFIFO", "starting the FIFO")

    def fifo_stop(self) -> int:
        """StopFIFO: stops the sample FIFO; returns the result (1)."""
        return self._call("StopFIFO", "stopping the FIFO")

    def fifo_init(self) -> int:
        """InitializeFIFO: initialises the sample FIFO; returns the result (1)."""
        return self._call("InitializeFIFO", "initialising the FIFO")

    def cmd(self, command: int, data: Any = b"") -> bytes:
        """Cmd_ExtIO(handle, command, buffer, 0) with `data` at the start of the
        buffer (bytes, or up to 32 ints of -128 to 255); returns the buffer's
        bytes the command answers in, in the receiver's order (b"" for
        commands that answer nothing). A result of 0 raises; a number the
        library does not run raises ValueError without a call."""
        command = _checks.integer("cmd: command", command, INT32_MIN, INT32_MAX)
        if command not in COMMAND_SIZES:
            raise ValueError(f"cmd: Cmd_ExtIO runs commands {sorted(COMMAND_SIZES)}, "
                             f"not {command}")
        given = _checks.byte_string("cmd: data", data, -128, CMD_BYTES_MAX)
        size = COMMAND_SIZES[command]
        length = max(size, len(given), 1)
        buffer = (c_ubyte * length).from_buffer_copy(given.ljust(length, b"\0"))
        self._call("Cmd_ExtIO", f"Cmd_ExtIO {command}", command, buffer, 0)
        return bytes(buffer[:size])

    def eeprom(self, address: int, length: int) -> bytes:
        """EEPROMread: `length` (1 to 65535) EEPROM bytes from `address` (0 to
        65535), e.g. 0x4000, 32."""
        address = _checks.integer("EEPROM address", address, 0, 0xFFFF)
        length = _checks.integer("EEPROM length", length, 1, 0xFFFF)
        buffer = (c_ubyte * length)()
        count = c_uint8()
        what = f"reading {length} EEPROM bytes at 0x{address:04X}"
        self._call("EEPROMread", what, buffer, address, length, byref(count))
        # The count is a byte: it tells a short reply only for up to 255 bytes.
        if length <= 0xFF and count.value != length:
            raise CallFailed(f"{what} failed: the receiver gave {count.value} of {length} bytes",
                             None, "EEPROMread", 1)
        return bytes(buffer)

    def hardware_version(self) -> float:
        """VRNhwVersion: the hardware version the EEPROM holds (whole and
        tenths), as the library's single-precision value."""
        version: float = self._run("VRNhwVersion")
        return version

    def usb_firmware_version(self) -> float:
        """USBfwVersion: the USB firmware's version, as the library's
        single-precision value."""
        version: float = self._run("USBfwVersion")
        return version

    # -- closing -------------------------------------------------------------

    def close(self) -> None:
        """Lets go of the receiver: releases and closes the handle varnel.open
        opened (a handle passed in stays the caller's) and frees the
        process's state block for the next `varnel.open`. The state block's
        values stay as they are. While a call is still running on another
        thread, this returns at once and that call lets go when it returns
        (a wedged call: when the receiver answers or is unplugged); until
        then `varnel.open` raises AlreadyOpen."""
        self._finalizer()

    @property
    def closed(self) -> bool:
        """Whether `close` was called (or the Receiver was let go of)."""
        return self._hold.closing

    def __enter__(self) -> "Receiver":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()
