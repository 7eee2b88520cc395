# SPDX-License-Identifier: MIT
"""Opening a receiver: choosing it among the devices libusb lists, or taking
a handle the script owns after checking that it can be one, and the
identity (the list fields) of what was opened."""
import builtins
import ctypes
import weakref
from ctypes import byref, c_void_p
from typing import Any, Dict, Optional, Tuple

from . import _access_hint, _checks, _enumeration, _libraries, _libusb
from ._declarations import DEFAULT_RATE
from ._receiver import Hold, Receiver, ensure_slot_free, take_slot
from .errors import AlreadyOpen, Busy, Error, InvalidHandle, Unplugged, UsbError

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


def _identity_of_handle(handle: int, context: Optional[int], vid: int,
                        pid: int) -> Dict[str, Any]:
    """The list record of the receiver a handle is open on, from a listing of
    the package's own: a device there must have the same bus and address,
    and the descriptor libusb keeps for it must be the one in the handle's
    device; it must have the receiver's IDs."""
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
                path = _libusb.port_path(device)
                strings = {key: _enumeration.sysfs(path, key)
                           for key in ("serial", "manufacturer", "product")}
                return {"bus": bus, "address": address, "path": path,
                        "vid": f"{vid:04x}", "pid": f"{pid:04x}", **strings, "access": "ok"}
        finally:
            devices.free()
    finally:
        own.close()
    raise InvalidHandle(f"handle= 0x{handle:x} is not open on a device libusb lists now "
                        "(not a libusb handle, closed, or its device unplugged)")


def open(rate: int = DEFAULT_RATE, serial: Optional[str] = None, path: Optional[str] = None,
         bus: Optional[int] = None, address: Optional[int] = None, handle: Any = None,
         vid: Optional[int] = None, pid: Optional[int] = None) -> Receiver:
    """Opens a receiver and returns a `Receiver` (a context manager).

    rate: the output rate, 1536000 or 768000 (the loader library and OpenHW's).
    serial: exact, or a prefix that matches one receiver; path: the port path
    ("1-1", "1-4.2"); bus and address: both or neither (0 to 255); vid and
    pid: other USB IDs than the build's (0 to 65535). Several matching
    receivers without a choice raise SeveralReceivers with the list; none
    raises NoReceiver.

    handle: a libusb device handle the script already owns, on a device with
    the receiver's IDs (vid and pid may say which): a usb1.USBDeviceHandle, a
    ctypes pointer or an address. Nothing is opened, claimed or closed, and
    the script keeps streaming samples on it. Before any library call the
    package refuses (InvalidHandle, TypeError) what cannot be a live handle:
    a closed usb1 handle, an address where nothing readable is, a handle
    whose device is not one libusb lists now (same bus and address, and its
    descriptor in the device's memory), a device of other IDs. What cannot be checked: a bare
    address or ctypes pointer of a handle already closed with libusb_close,
    whose memory still holds its old contents, passes these checks, and
    driving it is then undefined, as it is in C.

    Raises NoPermission (with the udev hint), Busy, Unplugged, LibraryError;
    AlreadyOpen when a receiver is open in this process (one state block per
    process). Every call on the receiver waits without a time limit."""
    rate = _checks.integer("rate", rate, 0, 2**63)
    if rate not in _libraries.RATES:
        raise ValueError(f"rate {rate}: the loader libraries are for "
                         f"{_libraries.rates_in_words()} S/s")
    serial = _checks.optional_text("serial", serial)
    path = _checks.optional_text("path", path)
    bus = _checks.optional_integer("bus", bus, 0, 0xFF)
    address = _checks.optional_integer("address", address, 0, 0xFF)
    want_vid, want_pid = _enumeration.ids(vid, pid)
    if handle is not None and any(v is not None for v in (serial, path, bus, address)):
        raise ValueError("handle= names the receiver; "
                         "give no serial, path, bus or address with it")
    ensure_slot_free()
    _libraries.control()
    _libraries.loader(rate)
    if handle is not None:
        pointer, context = _handle_address(handle)
        identity = _identity_of_handle(pointer, context, want_vid, want_pid)
        hold = Hold(pointer, None)
    else:
        hold, identity = _open_chosen(serial, path, bus, address, want_vid, want_pid)
    try:
        take_slot(hold)
    except AlreadyOpen:
        hold.close()
        raise
    return Receiver(rate, hold, identity)


def _open_chosen(serial: Optional[str], path: Optional[str], bus: Optional[int],
                 address: Optional[int], vid: int, pid: int) -> Tuple[Hold, Dict[str, Any]]:
    lib = _libusb.lib()
    context = _libusb.Context()
    try:
        devices = context.devices()
        try:
            found = _enumeration.receivers(devices, vid, pid)
            device, identity = _enumeration.choose(found, vid, pid, serial, path, bus, address)
            handle = c_void_p()
            code = lib.libusb_open(device, byref(handle))
        finally:
            devices.free()
        if code == _libusb.ERROR_ACCESS:
            raise _access_hint.access_denied(vid, pid)
        if code < 0:
            raise _usb_failure(f"opening the receiver at {identity['path']}", code)
        code = lib.libusb_claim_interface(handle, 0)
        if code < 0:
            lib.libusb_close(handle)
            raise _usb_failure("claiming the receiver's interface 0", code)
        identity["access"] = "ok"
        return Hold(handle.value or 0, context), identity
    except BaseException:
        context.close()
        raise


def _usb_failure(what: str, code: int) -> Error:
    name = _libusb.error_name(code)
    kind = {_libusb.ERROR_NO_DEVICE: Unplugged, _libusb.ERROR_BUSY: Busy}.get(code, UsbError)
    return kind(f"{what}: {name}", name)
