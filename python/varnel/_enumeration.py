# SPDX-License-Identifier: MIT
"""Finding receivers: libusb's descriptors and sysfs, never a vendor request."""
import os
from ctypes import byref, c_void_p
from typing import Any, Dict, List, Optional, Tuple

from . import _build, _checks, _libusb
from .errors import NoReceiver, SeveralReceivers

Record = Dict[str, Any]
SYSFS_DEVICES = "/sys/bus/usb/devices"


def sysfs(path: str, attribute: str) -> Optional[str]:
    """An attribute of the device at a port path, as the kernel shows it (or None)."""
    try:
        with open(os.path.join(SYSFS_DEVICES, path, attribute), encoding="utf-8",
                  errors="replace") as f:
            return f.read().rstrip("\n")
    except OSError:
        return None


def _interface_taken(path: str) -> bool:
    """Whether a kernel driver or a program (usbfs) holds interface 0."""
    return os.path.exists(os.path.join(SYSFS_DEVICES, f"{path}:1.0", "driver"))


def _access(code: int) -> str:
    if code == _libusb.ERROR_ACCESS:
        return "no permission"
    if code == _libusb.ERROR_BUSY:
        return "busy"
    return f"error: {_libusb.error_name(code)}"


def record(device: int, d: _libusb.DeviceDescriptor) -> Record:
    """What `list` shows of one device: place, IDs, strings and access."""
    lib = _libusb.lib()
    path = _libusb.port_path(device)
    strings: Dict[str, Optional[str]] = {"serial": None, "manufacturer": None, "product": None}
    handle = c_void_p()
    code = lib.libusb_open(device, byref(handle))
    if code == _libusb.SUCCESS:
        try:
            opened = handle.value or 0
            strings["serial"] = _libusb.string(opened, d.iSerialNumber)
            strings["manufacturer"] = _libusb.string(opened, d.iManufacturer)
            strings["product"] = _libusb.string(opened, d.iProduct)
            taken = lib.libusb_kernel_driver_active(opened, 0) == 1 or _interface_taken(path)
        finally:
            lib.libusb_close(handle)
        access = "busy" if taken else "ok"
    else:
        access = _access(code)
    # Without access (or a reply) the kernel's copy of the strings still shows.
    for key in strings:
        if strings[key] is None:
            strings[key] = sysfs(path, key)
    return {"bus": lib.libusb_get_bus_number(device),
            "address": lib.libusb_get_device_address(device), "path": path,
            "vid": f"{d.idVendor:04x}", "pid": f"{d.idProduct:04x}", **strings,
            "access": access}


def ids(vid: Optional[int], pid: Optional[int]) -> Tuple[int, int]:
    """The USB IDs to look for: the given ones, else the build's."""
    vid = _checks.optional_integer("vid", vid, 0, 0xFFFF)
    pid = _checks.optional_integer("pid", pid, 0, 0xFFFF)
    return (_build.USB_VID if vid is None else vid,
            _build.USB_PID if pid is None else pid)


def _port_order(r: Record) -> Tuple[int, Tuple[int, ...]]:
    """Bus, then the ports from the root hub down ("1-4.2" is (1, (4, 2)))."""
    ports = r["path"].partition("-")[2]
    return r["bus"], tuple(int(p) for p in ports.split(".") if p.isdigit())


def receivers(devices: _libusb.DeviceList, vid: int, pid: int) -> List[Tuple[int, Record]]:
    """(device, record) of every device with these IDs, by bus and port.

    libusb lists devices in the reverse of the order it found them;
    ports stay put across replugs."""
    found = []
    for device in devices.devices:
        d = _libusb.descriptor(device)
        if d is not None and d.idVendor == vid and d.idProduct == pid:
            found.append((device, record(device, d)))
    return sorted(found, key=lambda f: _port_order(f[1]))


def describe(r: Record) -> str:
    """One receiver in a line: serial, port path, bus and address, access."""
    text = f"{r['serial'] or '(no serial)'} at {r['path']} (bus {r['bus']} address {r['address']})"
    return text if r["access"] == "ok" else f"{text}, {r['access']}"


def choose(found: List[Tuple[int, Record]], vid: int, pid: int, serial: Optional[str],
           path: Optional[str], bus: Optional[int], address: Optional[int]) -> Tuple[int, Record]:
    """The one receiver the choice names; raises NoReceiver or SeveralReceivers."""
    if (bus is None) != (address is None):
        raise ValueError("give bus and address together, or neither")
    matches = found
    wanted = []
    if serial is not None:
        wanted.append(f"serial {serial}")
        exact = [m for m in matches if m[1]["serial"] == serial]
        matches = exact or [m for m in matches if (m[1]["serial"] or "").startswith(serial)]
    if path is not None:
        wanted.append(f"path {path}")
        matches = [m for m in matches if m[1]["path"] == path]
    if bus is not None:
        wanted.append(f"bus {bus} address {address}")
        matches = [m for m in matches if (m[1]["bus"], m[1]["address"]) == (bus, address)]
    records = [m[1] for m in found]
    there = "; ".join(describe(r) for r in records) or "none"
    name = f"{vid:04x}:{pid:04x}"
    if not matches:
        what = f" with {', '.join(wanted)}" if wanted else ""
        raise NoReceiver(f"no receiver {name}{what} (receivers {name} there: {there})", records)
    if len(matches) > 1:
        listed = "; ".join(describe(m[1]) for m in matches)
        raise SeveralReceivers(f"{len(matches)} receivers {name} match, choose one with serial=, "
                               f"path= or bus= and address=: {listed}", [m[1] for m in matches])
    return matches[0]
