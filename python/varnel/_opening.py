# SPDX-License-Identifier: MIT
"""Opening a receiver through the host library: the choice by the tool's
rules and the opening are its calls; a handle the script owns is checked
here first, so that nothing the library does with it reads memory that is
not a live libusb handle."""
import builtins
import ctypes
import json
import os
import weakref
from ctypes import byref, c_size_t, c_uint16, c_void_p
from typing import Any, Dict, List, Optional, Tuple

from . import _checks, _host, _libraries, _libusb
from ._declarations import DEFAULT_RATE
from ._receiver import Hold, Receiver, ensure_slot_free, take_slot, timeout_ms
from .errors import Error, InvalidHandle, NoReceiver, NotAReceiver, SeveralReceivers

# Bytes that must be readable at a handle and at its device before libusb's
# accessors read them: more than struct libusb_device_handle and struct
# libusb_device take on any host (both are followed by the backend's data).
_HANDLE_BYTES = 96
_DEVICE_BYTES = 96
_POINTER_END = 2 ** (8 * ctypes.sizeof(c_void_p))


def _readable(address: int, size: int) -> bool:
    """Whether [address, address + size) lies in readable mappings of this
    process (/proc/self/maps): nothing there is read to find out."""
    end = address + size
    with builtins.open("/proc/self/maps", encoding="ascii", errors="replace") as maps:
        for line in maps:
            span, permissions = line.split()[:2]
            low, high = (int(x, 16) for x in span.split("-"))
            if high <= address:
                continue
            if low > address or permissions[0] != "r":
                return False
            if end <= high:
                return True
            address = high  # the rest must follow in the next mapping
    return False


def _usb1_handle(handle: Any) -> Tuple[int, Optional[int]]:
    """(handle address, its libusb context) of a python3-usb1 USBDeviceHandle.

    usb1 offers no accessor for the pointer; its close is a weakref.finalize
    that tells whether the handle was closed (older releases forget the
    pointer instead), the handle's context is the one whose devices libusb
    lists for it, and getDevice() says where the device is."""
    closer = getattr(handle, "close", None)
    inner = getattr(handle, "_USBDeviceHandle__handle", None)
    if (isinstance(closer, weakref.finalize) and not closer.alive) or inner is None:
        raise InvalidHandle("handle=: this usb1.USBDeviceHandle is closed")
    if not isinstance(inner, (ctypes._Pointer, c_void_p, int)) or isinstance(inner, bool):
        raise TypeError("handle=: this USBDeviceHandle is not python3-usb1's")
    context = getattr(handle, "_USBDeviceHandle__context", None)
    context_pointer = getattr(context, "_USBContext__context_p", None)
    try:
        address = ctypes.cast(inner, c_void_p).value or 0
        context_address = ctypes.cast(context_pointer, c_void_p).value if context_pointer else None
    except (ctypes.ArgumentError, TypeError):
        raise TypeError("handle=: this USBDeviceHandle is not python3-usb1's") from None
    if not address:
        raise InvalidHandle("handle=: this usb1.USBDeviceHandle holds no libusb handle")
    found = _place_of(address)
    try:
        device = handle.getDevice()
        place = (device.getBusNumber(), device.getDeviceAddress())
    except Exception:  # not usb1's object after all
        raise TypeError("handle=: this USBDeviceHandle is not python3-usb1's") from None
    if place != found:
        raise InvalidHandle(f"handle=: this usb1.USBDeviceHandle is not open on the device it "
                            f"names (bus {place[0]} address {place[1]})")
    return address, context_address


def _place_of(handle: int) -> Tuple[int, int]:
    """(bus, address) of a handle's device, read with libusb's plain field reads."""
    bus, address, _ = _device_of(handle, None)
    return bus, address


def _handle_address(handle: Any) -> Tuple[int, Optional[int]]:
    """(address, libusb context or None) of what handle= was given."""
    if type(handle).__name__ == "USBDeviceHandle" and hasattr(handle, "getDevice"):
        return _usb1_handle(handle)
    if isinstance(handle, bool):
        raise TypeError("handle= takes a libusb handle, not a bool")
    if isinstance(handle, int):
        address = handle
    elif isinstance(handle, (ctypes._Pointer, c_void_p)):
        address = ctypes.cast(handle, c_void_p).value or 0
    else:
        raise TypeError(f"handle= takes a usb1.USBDeviceHandle, a ctypes pointer or an address, "
                        f"not {type(handle).__name__}")
    if not 0 < address < _POINTER_END:
        raise InvalidHandle(f"handle= {address} cannot be a libusb handle: an address is 1 to "
                            f"{_POINTER_END - 1}")
    return address, None


def _listed(context: Optional[int], device: int) -> bool:
    """Whether `device` is among the devices libusb lists in `context`."""
    array = ctypes.POINTER(c_void_p)()
    lib = _libusb.lib()
    count = lib.libusb_get_device_list(context, byref(array))
    if count < 0:
        return False
    try:
        return any(array[i] == device for i in range(count))
    finally:
        lib.libusb_free_device_list(array, 1)


def _device_of(handle: int, context: Optional[int]) -> Tuple[int, int, bytes]:
    """(bus, address, the bytes of struct libusb_device) of the device a
    handle is open on. Only libusb's plain field accessors are called on
    memory that is mapped: its other functions log through the device's
    context and would follow whatever pointer lies there. Raises
    InvalidHandle where it cannot be a live libusb handle."""
    where = f"handle= 0x{handle:x}"
    if not _readable(handle, _HANDLE_BYTES):
        raise InvalidHandle(f"{where} is not a libusb handle: nothing readable is there")
    lib = _libusb.lib()
    device = lib.libusb_get_device(handle) or 0
    if not device or not _readable(device, _DEVICE_BYTES):
        raise InvalidHandle(f"{where} is not a libusb handle: it names no device")
    if context is not None and not _listed(context, device):
        raise InvalidHandle(f"{where} is not open on a device its libusb context lists "
                            "(closed, or its device unplugged)")
    return (lib.libusb_get_bus_number(device), lib.libusb_get_device_address(device),
            ctypes.string_at(device, _DEVICE_BYTES))


def _check_handle(handle: int, context: Optional[int], vid: int, pid: int) -> None:
    """Refuses a handle that is not open on a receiver libusb lists now: a
    device there must have the same bus and address, the descriptor libusb
    keeps for it must be the one in the handle's device, and it must have
    the receiver's IDs."""
    bus, address, memory = _device_of(handle, context)
    own = _libusb.Context()
    try:
        devices = own.devices()
        try:
            lib = _libusb.lib()
            for device in devices.devices:
                d = _libusb.descriptor(device)
                if (d is None or lib.libusb_get_bus_number(device) != bus
                        or lib.libusb_get_device_address(device) != address
                        or bytes(d) not in memory):
                    continue
                if (d.idVendor, d.idProduct) != (vid, pid):
                    raise InvalidHandle(
                        f"handle= is open on {d.idVendor:04x}:{d.idProduct:04x} at bus {bus} "
                        f"address {address}, not on a receiver {vid:04x}:{pid:04x}")
                return
        finally:
            devices.free()
    finally:
        own.close()
    raise InvalidHandle(f"handle= 0x{handle:x} is not open on a device libusb lists now "
                        "(not a libusb handle, closed, or its device unplugged)")


def choice(serial: Optional[str] = None, path: Optional[str] = None, bus: Optional[int] = None,
           address: Optional[int] = None, vid: Optional[int] = None,
           pid: Optional[int] = None) -> _host.Choice:
    """The host library's choice for these arguments, checked (ValueError,
    TypeError) before any call."""
    serial = _checks.optional_text("serial", serial)
    path = _checks.optional_text("path", path)
    bus = _checks.optional_integer("bus", bus, 0, 0xFF)
    address = _checks.optional_integer("address", address, 0, 0xFF)
    vid = _checks.optional_integer("vid", vid, 0, 0xFFFF)
    pid = _checks.optional_integer("pid", pid, 0, 0xFFFF)
    if (bus is None) != (address is None):
        raise ValueError("give bus and address together, or neither")
    for name, value in (("serial", serial), ("path", path)):
        if value is not None and "\0" in value:
            raise ValueError(f"{name} {value!r} holds a NUL character, which no {name} has")
    c = _host.Choice()
    _host.lib().varnel_host_choice_init(byref(c))
    c.serial = None if serial is None else serial.encode("utf-8", "surrogateescape")
    c.path = None if path is None else path.encode("utf-8", "surrogateescape")
    if bus is not None and address is not None:
        c.bus, c.address = bus, address
    if vid is not None or pid is not None:
        default_vid, default_pid = default_ids()
        c.vid = default_vid if vid is None else vid
        c.pid = default_pid if pid is None else pid
    return c


def default_ids() -> Tuple[int, int]:
    """The USB IDs the host library was built for (its udev rule's)."""
    vid, pid = c_uint16(), c_uint16()
    _host.lib().varnel_host_default_ids(byref(vid), byref(pid))
    return vid.value, pid.value


def listing(c: _host.Choice, open_each: bool) -> List[Dict[str, Any]]:
    """The list document of the receivers a choice lets through."""
    listed: List[Dict[str, Any]] = json.loads(listing_text(c, open_each))
    return listed


def listing_text(c: _host.Choice, open_each: bool) -> str:
    """The list document of the receivers a choice lets through, as the host
    library writes it (JSON text)."""
    library = _host.lib()
    found = c_void_p()
    _host.checked(library.varnel_host_find(byref(c), int(open_each), byref(found)),
                  "listing the receivers")
    try:
        document = c_void_p()
        _host.checked(library.varnel_host_list_json(found, byref(document)),
                      "listing the receivers")
        return _host.taken(document)
    finally:
        library.varnel_host_list_free(found)


def settings(rate: int, timeout: Optional[float]) -> _host.Settings:
    """The host library's settings: the folder use_libraries chose, the rate,
    the timeout."""
    s = _host.Settings()
    _host.lib().varnel_host_settings_init(byref(s))
    libdir = _libraries.chosen_libdir()
    s.libdir = None if libdir is None else os.fsencode(libdir)
    s.rate = rate
    s.timeout_ms = timeout_ms(timeout)
    return s


# How the package's own message tells a script to choose among several.
ADVICE = "choose one with serial=, path= or bus= and address="


def _described(found: c_void_p) -> List[str]:
    """One line for each receiver of a list, as the host library writes it."""
    library = _host.lib()
    lines = []
    for i in range(library.varnel_host_list_count(found)):
        line = c_void_p()
        if library.varnel_host_device_text(library.varnel_host_list_device(found, i),
                                           byref(line)) == 0:
            lines.append(_host.taken(line))
    return lines


def _found(c: _host.Choice, open_each: bool) -> Tuple[List[Dict[str, Any]], List[str]]:
    """The list records and the lines of the receivers a choice lets through
    (nothing when libusb cannot list)."""
    library = _host.lib()
    found = c_void_p()
    if library.varnel_host_find(byref(c), int(open_each), byref(found)) != 0:
        return [], []
    try:
        document = c_void_p()
        records = []
        if library.varnel_host_list_json(found, byref(document)) == 0:
            records = json.loads(_host.taken(document))
        return records, _described(found)
    finally:
        library.varnel_host_list_free(found)


def _not_chosen(code: int, c: _host.Choice) -> Error:
    """The exception for a choice the host library could not make, with the
    receivers that match (several) or every receiver with the IDs (none, or
    a device of other IDs at the place): `receivers`, their list records,
    and `lines`, one line each as the tool lists them; `detail` is the host
    library's line."""
    library = _host.lib()
    detail = _host.text(library.varnel_host_error_detail()) or _host.error_name(code)
    wider = _host.Choice()
    library.varnel_host_choice_init(byref(wider))
    wider.vid, wider.pid = c.vid, c.pid
    asked = c if code == _host.ERROR_SEVERAL else wider
    receivers, _ = _found(asked, True)
    _, lines = _found(asked, False)
    vid, pid = (c.vid, c.pid) if c.vid or c.pid else default_ids()
    if code == _host.ERROR_SEVERAL:
        text = f"{detail}; {ADVICE}: " + "; ".join(lines)
    elif code == _host.ERROR_NOT_FOUND and lines:
        text = f"{detail}; the receivers {vid:04x}:{pid:04x} there are: " + "; ".join(lines)
    else:
        text = detail
    kinds: Dict[int, Any] = {_host.ERROR_SEVERAL: SeveralReceivers,
                             _host.ERROR_NOT_A_RECEIVER: NotAReceiver}
    failure = kinds.get(code, NoReceiver)(text, receivers)
    failure.error = _host.error_name(code)
    failure.detail, failure.lines, failure.ids = detail, lines, f"{vid:04x}:{pid:04x}"
    chosen: Error = failure
    return chosen


def _open_chosen(c: _host.Choice, s: _host.Settings) -> int:
    """The host library's receiver the choice picks, opened and claimed, its
    control library loaded; raises what the host library says."""
    library = _host.lib()
    found = c_void_p()
    _host.checked(library.varnel_host_find(byref(c), 0, byref(found)), "listing the receivers")
    try:
        index = c_size_t()
        code = library.varnel_host_list_choose(found, byref(index))
        if code in (_host.ERROR_SEVERAL, _host.ERROR_NOT_FOUND, _host.ERROR_NOT_A_RECEIVER):
            raise _not_chosen(code, c)
        _host.checked(code, "")
        receiver = c_void_p()
        _host.checked(library.varnel_host_open(found, index, byref(s), byref(receiver)), "")
    finally:
        library.varnel_host_list_free(found)
    code = library.varnel_host_load_control(receiver)
    if code:
        failure = _host.exception(code, "")
        library.varnel_host_close(receiver)
        raise failure
    return receiver.value or 0


def _adopted(handle: Any, c: _host.Choice, s: _host.Settings) -> int:
    """The host library's receiver over a handle the script owns."""
    pointer, context = _handle_address(handle)
    vid, pid = (c.vid, c.pid) if c.vid or c.pid else default_ids()
    _check_handle(pointer, context, vid, pid)
    receiver = c_void_p()
    _host.checked(_host.lib().varnel_host_adopt(pointer, byref(c), byref(s), byref(receiver)),
                  "handle=")
    return receiver.value or 0


def identity(receiver: int) -> Dict[str, Any]:
    """The list record of an open receiver (access "ok")."""
    d = _host.lib().varnel_host_receiver_device(receiver).contents
    return {"bus": d.bus, "address": d.address, "path": _host.text(d.path),
            "vid": f"{d.vid:04x}", "pid": f"{d.pid:04x}", "serial": _host.text(d.serial),
            "manufacturer": _host.text(d.manufacturer), "product": _host.text(d.product),
            "access": _host.text(d.access)}


def open(rate: int = DEFAULT_RATE, serial: Optional[str] = None, path: Optional[str] = None,
         bus: Optional[int] = None, address: Optional[int] = None, handle: Any = None,
         vid: Optional[int] = None, pid: Optional[int] = None,
         timeout: Optional[float] = None) -> Receiver:
    """Opens a receiver and returns a `Receiver` (a context manager).

    The receiver is chosen by the tool's rules, in the host library: rate:
    the output rate, 1536000 or 768000 (the loader library and OpenHW's).
    serial: an exact serial, else a prefix that matches one receiver; path:
    the port path ("1-1", "1-4.2"); bus and address: both or neither (0 to
    255); vid and pid: other USB IDs than the build's (0 to 65535). Several
    matching receivers without a choice raise SeveralReceivers, none
    NoReceiver, a device of other IDs at the place chosen NotAReceiver,
    each with `receivers`, the list records of what is there. timeout: how
    long each request may wait for the receiver in seconds (None, the
    default: for ever), as the tool's --timeout: a request that gets no
    reply in time raises Wedged and no later request is sent.

    handle: a libusb device handle the script already owns, on a device with
    the receiver's IDs (vid and pid may say which): a usb1.USBDeviceHandle, a
    ctypes pointer or an address. Nothing is opened, claimed or closed, and
    the script keeps streaming samples on it. Before any library call the
    package refuses (InvalidHandle, TypeError) what cannot be a live handle:
    a closed usb1 handle, an address where nothing readable is, a handle
    whose device is not one libusb lists now (same bus and address, and its
    descriptor in the device's memory), a device of other IDs. What cannot be
    checked: a bare address or ctypes pointer of a handle already closed with
    libusb_close, whose memory still holds its old contents, passes these
    checks, and driving it is then undefined, as it is in C. The host
    library drives it (varnel_host_adopt) and leaves it open and claimed as
    the script left it when the Receiver is closed.

    Raises NoPermission (with the udev hint), Busy, Unplugged, LibraryError
    (the control library cannot be loaded: every file tried and why);
    AlreadyOpen when a receiver is open in this process (one state block per
    process)."""
    rate = _checks.integer("rate", rate, 0, 2**63)
    if rate not in _libraries.RATES:
        raise ValueError(f"rate {rate}: the loader libraries are for "
                         f"{_libraries.rates_in_words()} S/s")
    c = choice(serial, path, bus, address, vid, pid)
    if handle is not None and any(v is not None for v in (serial, path, bus, address)):
        raise ValueError("handle= names the receiver; "
                         "give no serial, path, bus or address with it")
    s = settings(rate, timeout)
    ensure_slot_free()
    receiver = _adopted(handle, c, s) if handle is not None else _open_chosen(c, s)
    hold = Hold(receiver)
    try:
        take_slot(hold)
        return Receiver(rate, hold, identity(receiver))
    except BaseException:
        hold.close()
        raise
