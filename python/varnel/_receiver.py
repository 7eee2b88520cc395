# SPDX-License-Identifier: MIT
"""One receiver driven through the host library: the Receiver and its hold
on the host library's receiver and on the process's one state block."""
import ctypes
import os
import threading
import weakref
from ctypes import byref, c_float, c_int, c_ubyte, c_uint8, c_void_p
from typing import Any, Callable, Dict, List, Optional

from . import _checks, _host
from ._declarations import COMMAND_SIZES, FRONT_END_CODES
from ._state import State
from .errors import AlreadyOpen, CallFailed, CallInProgress, Error

_LOW_PASS_BIT = FRONT_END_CODES["LowPassIn"]
_ATTENUATOR_BIT = FRONT_END_CODES["AttenIn"]
# The most bytes `cmd` puts at the start of the buffer: the largest buffer a
# command reads or writes (the tool's limit too).
CMD_BYTES_MAX = max(COMMAND_SIZES.values())
INT32_MIN, INT32_MAX = -2**31, 2**31 - 1


class Hold:
    """What an open Receiver holds: the host library's receiver (its handle,
    claimed) and the process's one state block.

    Kept apart from the Receiver so that a Receiver dropped without close()
    lets go of both when it is collected. A call that is running keeps them:
    closing while it runs is finished by that call when it returns."""

    def __init__(self, receiver: int) -> None:
        self.receiver = receiver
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
        _host.lib().varnel_host_close(self.receiver)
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
    """A receiver opened by `varnel.open`, driven through the host library.

    Use it as a context manager, or call `close`; a Receiver dropped without
    `close` is closed when it is collected. The methods run the library
    functions named in their docstrings on this receiver, by the tool's
    rule: a call that reports failure raises a `varnel.Error` (`CallFailed`,
    with `error` the host library's name of what its requests met: a stall,
    a reply without a byte, or a plain refusal; `libusb_error` libusb's name
    for the failed request), and so does a receiver that is gone
    (`Unplugged`) or did not answer within the timeout (`Wedged`), whatever
    the call returned. A request that failed while the call still reports
    success raises nothing: `failed_requests()` lists it, `last_error`
    names it. The libraries print their messages on standard output.
    Without a timeout every call waits for the receiver as long as it takes
    (see `varnel.with_deadline`). One call at a time: a call while
    another runs raises `CallInProgress`. Arguments of the wrong type raise
    TypeError, numbers outside their C type ValueError, before any request."""

    def __init__(self, rate: int, hold: Hold, identity: Dict[str, Any]) -> None:
        if not isinstance(hold, Hold):
            raise TypeError("a Receiver is made by varnel.open(), not by hand")
        self.rate = rate
        self.identity = identity
        self._hold = hold
        self._state = State(hold.receiver)
        self._last_error = "VARNEL_HOST_SUCCESS"
        self._finalizer = weakref.finalize(self, hold.close)

    # -- plumbing ------------------------------------------------------------

    @property
    def handle(self) -> int:
        """The libusb_device_handle * the libraries are driven on, as an address
        (the receiver's own: a script may run its own transfers on it)."""
        return _host.lib().varnel_host_libusb_handle(self._hold.receiver) or 0

    @property
    def state(self) -> State:
        """The control library's state block (`rx.state.offsetLevel`, `rx.state.as_dict()`)."""
        return self._state

    def _operation(self, host_function: str, function: str, what: str, *args: Any) -> None:
        """Calls `host_function` of the host library on this receiver with
        args, one call at a time; raises for an error value (`function`: the
        driver library's function it runs, for the exception)."""
        library = _host.lib()
        self._hold.enter(function)
        try:
            code = getattr(library, host_function)(self._hold.receiver, *args)
            self._last_error = _host.error_name(code)
            failure = self._failure(code, what, function) if code else None
        finally:
            flush_stdout()
            self._hold.leave()
        if failure is not None:
            raise failure

    def _run(self, host_function: str, function: str, what: str, *args: Any,
             ok: Callable[[int], bool] = lambda result: result == 1) -> int:
        """`_operation` with the library call's own result as the last
        argument; returns that result. As the tool: a request that failed
        while the library call still reports success (`ok` of its result)
        raises nothing (`failed_requests` lists it); a receiver gone, or a
        call that reports failure, raises."""
        result = c_int(0)
        try:
            self._operation(host_function, function, what, *args, byref(result))
        except Error as e:
            e.result = result.value
            if e.error in _REQUEST_ERRORS and ok(result.value):
                return result.value
            raise
        return result.value

    def _failure(self, code: int, what: str, function: str) -> Error:
        """The exception for an operation's error value, with the libusb status
        of the first request of it that failed. Asked while the call still
        holds the receiver, the detail first (the next call here clears it)."""
        library = _host.lib()
        failure = _host.exception(code, what, 0, function)
        status = _NO_DEVICE if code == _host.ERROR_UNPLUGGED else 0
        if not status and library.varnel_host_failed_count(self._hold.receiver):
            request = _host.Request()
            if library.varnel_host_failed_request(self._hold.receiver, 0, byref(request)) == 0:
                status = request.status
        failure.libusb_error = _host.libusb_error_name(status)
        return failure

    # -- the calling order ---------------------------------------------------

    def init(self, progress: Optional[Callable[[Dict[str, Any]], None]] = None) -> int:
        """varnel_hw_init of the loader for this rate: uploads the FPGA image.

        Returns the configuration status byte (1 to 255); a status of 0 (the
        image was not accepted) raises. Takes the 3,322 transfers of the upload
        plus one or two seconds. progress, when given, is called with a dict
        for each step of the upload ("phase": "begin", "chunk", "closed",
        "status", "restart query", "fifo stop" or "fifo init"; "chunks_sent",
        "chunks_total", "image_bytes", "chunk_bytes", "status", "reply"); what
        it raises ends nothing early and is raised once the upload is over."""
        if progress is not None and not callable(progress):
            raise TypeError(f"init: progress takes a function, not {type(progress).__name__}")
        raised: List[BaseException] = []

        def told(step: Dict[str, Any]) -> None:
            if progress is None or raised:
                return
            try:
                progress(step)
            except BaseException as e:  # raised below, once the library returns
                raised.append(e)

        callback = _host.progress_callback(told if progress is not None else None)
        status = self._run("varnel_host_init", "varnel_hw_init", "configuring the FPGA",
                           callback, None, ok=lambda status: status != 0)
        if raised:
            raise raised[0]
        return status

    def open(self) -> int:
        """OpenHW(handle, rate): versions, ADC, calibration, front end out.

        Returns its result (1); 0 (the last front-end request failed) raises.
        Takes about one second."""
        return self._run("varnel_host_open_hw", "OpenHW", "OpenHW")

    def tune(self, hz: int) -> int:
        """SetHWLO: tunes the NCO (hz an int, -2147483648 to 2147483647, as the
        library's signed 32-bit frequency).

        Before the sampling clock is known (no open() in this process) the
        clock and its offset are read from the EEPROM first, as the tool
        does; NotOpened when the EEPROM gives none (nothing was sent to
        tune). Returns the result (1); a failed tuning raises. `tuned_hz`
        then gives the frequency the NCO got."""
        hz = _checks.integer("tune: hz", hz, INT32_MIN, INT32_MAX)
        return self._run("varnel_host_tune", "SetHWLO", f"tuning to {hz} Hz", hz)

    @property
    def tuned_hz(self) -> float:
        """The NCO's actual frequency: the word sent times the clock of the last
        tuning over 2^32 (0.0 before any tuning)."""
        s = self._state
        word = s.twMS << 16 | s.twLS
        return word * s.uSampleFrequencyCorr / 2**32

    # -- the front end (read back from the state block) ----------------------

    def _switch(self, which: int, on: Any, name: str, function: str, what: str) -> None:
        state = _checks.integer(name, on, 0, 1) if not isinstance(on, bool) else int(on)
        self._operation("varnel_host_set_toggle", function,
                        f"switching the {what} {'on' if state else 'off'}", which, state)

    @property
    def lp30(self) -> bool:
        """The 30 MHz low-pass filter: bit 0 of hwConfigurationCode.

        Setting it (True or False, or 1 or 0) runs the set_en_ext_io_LP30
        toggle towards that state (the library recomputes offsetLevel). A
        failed request raises; the bit keeps the requested state."""
        return bool(self._state.hwConfigurationCode & _LOW_PASS_BIT)

    @lp30.setter
    def lp30(self, on: bool) -> None:
        self._switch(_host.LP30, on, "lp30", "set_en_ext_io_LP30", "low-pass filter")

    @property
    def att20(self) -> bool:
        """The 20 dB attenuator: bit 1 of hwConfigurationCode (set with the
        set_en_ext_io_ATT20 toggle; offsetLevel follows)."""
        return bool(self._state.hwConfigurationCode & _ATTENUATOR_BIT)

    @att20.setter
    def att20(self, on: bool) -> None:
        self._switch(_host.ATT20, on, "att20", "set_en_ext_io_ATT20", "attenuator")

    @property
    def swapiq(self) -> bool:
        """The I/Q swap option for the host: swapIQchannels == 1 (set with the
        set_en_ext_io_SWAPIQ toggle; no request)."""
        return self._state.swapIQchannels == 1

    @swapiq.setter
    def swapiq(self, on: bool) -> None:
        self._switch(_host.SWAPIQ, on, "swapiq", "set_en_ext_io_SWAPIQ", "I/Q swap")

    def filter(self, code: int) -> int:
        """The external filter code (0 to 65535), as the tool's `filter` sends
        it: Cmd_ExtIO 48 where its signed byte, widened to 16 bits, carries
        the code unchanged (0 to 127, 0xFF80 to 0xFFFF), SetExtIOfilters
        otherwise. Returns the result (1); a failure raises."""
        code = _checks.integer("filter code", code, 0, 0xFFFF)
        return self._run("varnel_host_filter", "Cmd_ExtIO", f"setting filter code {code}",
                         code, None)

    # -- ADC, FIFO, raw commands, EEPROM -------------------------------------

    def adc_read(self, register: int) -> int:
        """ReadADCregister: the value of one register (0 to 255) of the ADC
        register table (indexADS4142_45). Raises for a register outside it or
        a failed read."""
        register = _checks.integer("ADC register", register, 0, 0xFF)
        value = c_uint8()
        self._run("varnel_host_adc_read", "ReadADCregister",
                  f"reading ADC register 0x{register:02X} (is it in indexADS4142_45?)",
                  register, byref(value), ok=lambda result: result != 0)
        return value.value

    def adc_write(self, register: int, value: int) -> int:
        """WriteADCregister: writes a value (0 to 255) to one register (0 to
        255) of the ADC register table. Returns the result (1); an address
        outside the table or a write the receiver does not acknowledge raises."""
        register = _checks.integer("ADC register", register, 0, 0xFF)
        value = _checks.integer("ADC value", value, 0, 0xFF)
        return self._run("varnel_host_adc_write", "WriteADCregister",
                         f"writing 0x{value:02X} to ADC register 0x{register:02X} "
                         "(is it in indexADS4142_45?)", register, value,
                         ok=lambda result: result != 0)

    def fifo_start(self) -> int:
        """StartFIFO: starts the sample FIFO; returns the result (1)."""
        return self._run("varnel_host_fifo", "StartFIFO", "starting the FIFO", _host.FIFO_START)

    def fifo_stop(self) -> int:
        """StopFIFO: stops the sample FIFO; returns the result (1)."""
        return self._run("varnel_host_fifo", "StopFIFO", "stopping the FIFO", _host.FIFO_STOP)

    def fifo_init(self) -> int:
        """InitializeFIFO: initialises the sample FIFO; returns the result (1)."""
        return self._run("varnel_host_fifo", "InitializeFIFO", "initialising the FIFO",
                         _host.FIFO_INIT)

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
        buffer = (c_ubyte * _host.COMMAND_BUFFER_BYTES).from_buffer_copy(
            given.ljust(_host.COMMAND_BUFFER_BYTES, b"\0"))
        self._run("varnel_host_command", "Cmd_ExtIO", f"Cmd_ExtIO {command}", command, buffer)
        return bytes(buffer[:COMMAND_SIZES[command]])

    def eeprom(self, address: int, length: int) -> bytes:
        """EEPROMread: `length` (1 to 65535, as the library takes) EEPROM
        bytes from `address` (0 to 65535), e.g. 0x4000, 32. A reply shorter
        than asked raises."""
        address = _checks.integer("EEPROM address", address, 0, 0xFFFF)
        length = _checks.integer("EEPROM length", length, 1, 0xFFFF)
        buffer = (c_ubyte * length)()
        count = c_uint8()
        what = f"reading {length} EEPROM bytes at 0x{address:04X}"
        result = self._run("varnel_host_eeprom_read", "EEPROMread", what, address, buffer,
                           length, byref(count))
        # The library's count is a byte: past 255 the request's own count tells.
        came = count.value
        if length > 0xFF:
            last = self.last_request()
            came = last["status"] if last is not None else 0
        if came != length:
            raise CallFailed(f"{what} failed: the receiver gave {came} of {length} bytes",
                             None, "EEPROMread", result)
        return bytes(buffer)

    def _versions(self) -> List[float]:
        hardware, firmware = c_float(), c_float()
        self._operation("varnel_host_versions", "VRNhwVersion", "reading the versions",
                        byref(hardware), byref(firmware))
        return [hardware.value, firmware.value]

    def hardware_version(self) -> float:
        """VRNhwVersion: the hardware version the EEPROM holds (whole and
        tenths), as the library's single-precision value (reads both
        versions, as the host library does)."""
        return self._versions()[0]

    def usb_firmware_version(self) -> float:
        """USBfwVersion: the USB firmware's version, as the library's
        single-precision value (reads both versions)."""
        return self._versions()[1]

    # -- the host library's records ------------------------------------------

    def load_libraries(self) -> Dict[str, Optional[str]]:
        """Loads the control library and the loader for this rate now (else
        the loader comes with init()), so that a missing or damaged file is
        told before any request: LibraryError naming every file tried and
        why it was not taken (not there, truncated, not a regular file, for
        another machine, a function missing). Returns the files the host
        library names as loaded ("control", "loader": None until init())."""
        library = _host.lib()
        _host.checked(library.varnel_host_load_control(self._hold.receiver),
                      "loading the control library")
        _host.checked(library.varnel_host_load_loader(self._hold.receiver),
                      f"loading the loader library for {self.rate} S/s")
        return {"control": _host.text(library.varnel_host_library_file(
                    self._hold.receiver, _host.CONTROL_LIBRARY)),
                "loader": _host.text(library.varnel_host_library_file(
                    self._hold.receiver, _host.LOADER_LIBRARY))}

    def capture(self, path: str) -> None:
        """Captures every vendor request from here on into a usbmon pcap file
        at path (replaced when it exists), as the tool's --pcap does."""
        if not isinstance(path, str):
            raise TypeError(f"capture takes a file name, not {type(path).__name__}")
        if "\0" in path:
            raise ValueError(f"capture: {path!r} holds a NUL character, which no file name has")
        _host.checked(_host.lib().varnel_host_capture(self._hold.receiver, os.fsencode(path)),
                      f"capture {path}")

    def capture_close(self) -> None:
        """Closes the capture; raises when a record did not reach the file."""
        _host.checked(_host.lib().varnel_host_capture_close(self._hold.receiver, None),
                      "closing the capture")

    def set_timeout(self, seconds: Optional[float]) -> None:
        """How long each request may wait for the receiver (None: for ever), as
        the tool's --timeout: a request that gets no reply in time raises
        Wedged, and no later request is sent."""
        _host.lib().varnel_host_set_timeout(self._hold.receiver, timeout_ms(seconds))

    @property
    def last_error(self) -> str:
        """The host library's name for what the last call met, raised or not:
        "VARNEL_HOST_SUCCESS", or e.g. "VARNEL_HOST_ERROR_STALL" for a call
        that succeeded over a stalled request."""
        return self._last_error

    def failed_requests(self) -> List[Dict[str, int]]:
        """The requests of the last call that failed (status a libusb error),
        as `last_request` gives one: a call whose library result was a
        success may still have had some (the tool reports them too)."""
        library = _host.lib()
        found = []
        for i in range(library.varnel_host_failed_count(self._hold.receiver)):
            request = _host.Request()
            if library.varnel_host_failed_request(self._hold.receiver, i, byref(request)) == 0:
                found.append({name: getattr(request, name) for name, _ in _host.Request._fields_})
        return found

    def last_request(self) -> Optional[Dict[str, int]]:
        """The last vendor request sent and what it met ("request_type",
        "request", "value", "index", "length", "status": bytes or a libusb
        error, "number": from 1), or None before the first."""
        request = _host.Request()
        if _host.lib().varnel_host_last_request(self._hold.receiver, byref(request)) != 0:
            return None
        return {name: getattr(request, name) for name, _ in _host.Request._fields_}

    # -- closing -------------------------------------------------------------

    def close(self) -> None:
        """Lets go of the receiver: releases and closes its handle and frees the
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


_NO_DEVICE = -4  # LIBUSB_ERROR_NO_DEVICE
# What a failed request of a call whose library result is a success gives.
_REQUEST_ERRORS = ("VARNEL_HOST_ERROR_STALL", "VARNEL_HOST_ERROR_USB",
                   "VARNEL_HOST_ERROR_NO_BYTE")


def timeout_ms(seconds: Optional[float]) -> int:
    """A timeout in seconds (None: none) as the host library's milliseconds."""
    if seconds is None:
        return 0
    limit = _checks.seconds("timeout", seconds, (2**32 - 1) / 1000)
    return max(1, round(limit * 1000))


def flush_stdout() -> None:
    """Flushes C's standard output, where the libraries print their messages,
    so that they come out in order with the script's own output."""
    global _libc
    if _libc is None:
        _libc = ctypes.CDLL(None)
        _libc.fflush.argtypes, _libc.fflush.restype = [c_void_p], c_int
    _libc.fflush(None)


_libc: Optional[ctypes.CDLL] = None
