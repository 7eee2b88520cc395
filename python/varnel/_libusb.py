# SPDX-License-Identifier: MIT
"""The few libusb-1.0 functions the package calls itself, through ctypes:
error names, and the plain reads that check a handle a script passes in
(handle=) before the host library is given it. The package sends no request
of its own."""
import ctypes
import os
from ctypes import (POINTER, Structure, byref, c_char_p, c_int, c_ssize_t, c_uint8, c_uint16,
                    c_void_p)
from typing import List, Optional

from .errors import LibraryError, UsbError

LIBUSB_SONAME = "libusb-1.0.so.0"
SUCCESS = 0


class DeviceDescriptor(Structure):
    """struct libusb_device_descriptor."""

    _fields_ = [("bLength", c_uint8), ("bDescriptorType", c_uint8), ("bcdUSB", c_uint16),
                ("bDeviceClass", c_uint8), ("bDeviceSubClass", c_uint8),
                ("bDeviceProtocol", c_uint8), ("bMaxPacketSize0", c_uint8),
                ("idVendor", c_uint16), ("idProduct", c_uint16), ("bcdDevice", c_uint16),
                ("iManufacturer", c_uint8), ("iProduct", c_uint8),
                ("iSerialNumber", c_uint8), ("bNumConfigurations", c_uint8)]


_PROTOTYPES = {
    "libusb_init": (c_int, [POINTER(c_void_p)]),
    "libusb_exit": (None, [c_void_p]),
    "libusb_get_device_list": (c_ssize_t, [c_void_p, POINTER(POINTER(c_void_p))]),
    "libusb_free_device_list": (None, [POINTER(c_void_p), c_int]),
    "libusb_get_device_descriptor": (c_int, [c_void_p, POINTER(DeviceDescriptor)]),
    "libusb_get_bus_number": (c_uint8, [c_void_p]),
    "libusb_get_device_address": (c_uint8, [c_void_p]),
    "libusb_get_device": (c_void_p, [c_void_p]),
    "libusb_error_name": (c_char_p, [c_int]),
}

_lib: Optional[ctypes.CDLL] = None


def lib() -> ctypes.CDLL:
    """libusb, loaded once into the global scope, with its prototypes declared."""
    global _lib
    if _lib is None:
        try:
            loaded = ctypes.CDLL(LIBUSB_SONAME, mode=os.RTLD_NOW | os.RTLD_GLOBAL)
        except OSError as e:
            raise LibraryError(f"cannot load {LIBUSB_SONAME}: {e} (install libusb-1.0-0)") from e
        for name, (restype, argtypes) in _PROTOTYPES.items():
            function = getattr(loaded, name)
            function.restype, function.argtypes = restype, argtypes
        _lib = loaded
    return _lib


def error_name(code: int) -> str:
    """libusb's name of an error code, e.g. "LIBUSB_ERROR_ACCESS"."""
    name: bytes = lib().libusb_error_name(code)
    return name.decode("ascii", "replace")


class Context:
    """A libusb context of the package's own, ended with the object."""

    def __init__(self) -> None:
        self.pointer = c_void_p()
        code = lib().libusb_init(byref(self.pointer))
        if code < 0:
            raise UsbError(f"libusb_init failed: {error_name(code)}", error_name(code))

    def devices(self) -> "DeviceList":
        """The devices on every bus, as libusb sees them now."""
        return DeviceList(self)

    def close(self) -> None:
        """Ends the context (every handle opened in it must be closed first)."""
        if self.pointer:
            lib().libusb_exit(self.pointer)
            self.pointer = c_void_p()


class DeviceList:
    """libusb's device list; the devices stay valid until `free`."""

    def __init__(self, context: Context) -> None:
        self._array = POINTER(c_void_p)()
        count = lib().libusb_get_device_list(context.pointer, byref(self._array))
        if count < 0:
            raise UsbError(f"listing USB devices failed: {error_name(count)}", error_name(count))
        self.devices: List[int] = [self._array[i] for i in range(count)]

    def free(self) -> None:
        """Releases the list and the devices nothing has opened."""
        if self._array:
            lib().libusb_free_device_list(self._array, 1)
            self._array = POINTER(c_void_p)()


def descriptor(device: int) -> Optional[DeviceDescriptor]:
    """The device descriptor libusb keeps for a device, or None."""
    d = DeviceDescriptor()
    return d if lib().libusb_get_device_descriptor(device, byref(d)) == SUCCESS else None
