# SPDX-License-Identifier: MIT
"""A handle the script owns drives the libraries; the package leaves it open."""
import os

import pytest

from conftest import EXAMPLES, run_python


_USB1 = """
import usb1
usb = usb1.USBContext()
handle = usb.openByVendorIDAndProductID(0x1209, 0x0001)
handle.claimInterface(0)
def serial():
    return handle.getSerialNumber()
"""
_CTYPES = """
import ctypes
libusb = ctypes.CDLL("libusb-1.0.so.0")
libusb.libusb_open_device_with_vid_pid.restype = ctypes.c_void_p
libusb.libusb_init(None)
handle = ctypes.c_void_p(libusb.libusb_open_device_with_vid_pid(None, 0x1209, 0x0001))
def serial():
    text = ctypes.create_string_buffer(64)
    libusb.libusb_get_string_descriptor_ascii(handle, 3, text, 64)
    return text.value.decode()
"""
# How a script hands its handle over: python3-usb1's handle object, a ctypes
# pointer from its own libusb calls, or the bare address.
HANDLES = [("usb1", _USB1, "handle"), ("ctypes pointer", _CTYPES, "handle"),
           ("address", _CTYPES, "handle.value")]


@pytest.mark.parametrize("kind, opener, argument", HANDLES, ids=[h[0] for h in HANDLES])
def test_a_handle_passed_in_is_driven_and_left_open(kind, opener, argument):
    run = run_python(opener + f"""
with varnel.open(rate=1536000, handle={argument}) as rx:
    report(opened=rx.open(), level=rx.state.offsetLevel, identity=rx.identity)
# Still the script's: its own requests go through after the close.
report(serial=serial())
""", ["--summary"])
    assert run.status == 0, run
    r = run.results
    assert r["opened"] == 1 and r["level"] == pytest.approx(1.5940429157160647)
    assert (r["identity"]["bus"], r["identity"]["address"], r["identity"]["path"]) == (1, 2, "1-1")
    assert r["serial"] == "VRN-SIM-0001"
    assert "24 vendor requests" in run.stderr  # OpenHW's, nothing of the package's own


def test_the_streaming_sketch_drives_control_on_its_own_handle():
    # The virtual receiver models no sample stream: the sketch gets as far as
    # its first bulk read, with the receiver configured, open, tuned and the
    # FIFO started on the script's handle.
    run = run_python(f"""
        import runpy, usb1
        try:
            runpy.run_path({os.path.join(EXAMPLES, "own_handle.py")!r})
        except usb1.USBError as e:
            report(stopped_at=str(e))
    """, ["--summary"])
    assert "stopped_at" in run.results, run
    assert "Varnel local oscillator set at: 7050000" in run.stdout
    # 3,325 of the upload (the unit asks for the FIFO restart), 24 of OpenHW, tuning, FIFO.
    assert "3351 vendor requests" in run.stderr, run.stderr


# What cannot be a live handle of a receiver, refused before any library
# call: (case, the script's set-up, the handle= expression, class).
_CLOSED_USB1 = _USB1 + "handle.close()\n"
_POSER = """
class USBDeviceHandle:
    _USBDeviceHandle__handle = {}
    def getDevice(self):
        return None
"""
NOT_HANDLES = [
    ("closed usb1 handle", _CLOSED_USB1, "handle", "InvalidHandle"),
    ("1", "", "1", "InvalidHandle"),
    ("True", "", "True", "TypeError"),
    ("-1", "", "-1", "InvalidHandle"),
    ("2**70", "", "2**70", "InvalidHandle"),
    ("an unmapped void pointer", "import ctypes\n", "ctypes.c_void_p(12345)", "InvalidHandle"),
    ("a pointer to an int", "import ctypes\n", "ctypes.pointer(ctypes.c_int(5))",
     "InvalidHandle"),
    ("a pointer to zeros", "import ctypes\nzeros = ctypes.create_string_buffer(4096)\n",
     "ctypes.cast(zeros, ctypes.c_void_p)", "InvalidHandle"),
    ("a Python object's address", "thing = object()\n", "id(thing)", "InvalidHandle"),
    ("a float", "", "1.5", "TypeError"),
    ("a look-alike of a usb1 handle", _POSER.format("'x'"), "USBDeviceHandle()", "TypeError"),
    ("a look-alike holding an address", _POSER.format("12345"), "USBDeviceHandle()",
     "InvalidHandle"),
]


@pytest.mark.parametrize("case, setup, argument, kind", NOT_HANDLES,
                         ids=[n[0] for n in NOT_HANDLES])
def test_what_cannot_be_a_live_handle_is_refused(case, setup, argument, kind):
    run = run_python(setup + f"""
report(error=error_of(varnel.open, handle={argument}), free=error_of(varnel.open))
""", ["--summary"])
    assert run.status == 0, run  # no crash
    error = run.results["error"]
    assert error is not None and error["class"] == kind, error
    assert "handle=" in error["message"]
    assert run.results["free"] is None  # the refusal held nothing
    assert "0 vendor requests" in run.stderr


# A live handle, but on another device (the hub in front of the receiver):
# through usb1 and as a bare address.
OTHER_DEVICE = [("usb1", """
import usb1
usb = usb1.USBContext()
handle = [d for d in usb.getDeviceList() if d.getVendorID() != 0x1209][0].open()
""", "handle"), ("address", """
import ctypes
libusb = ctypes.CDLL("libusb-1.0.so.0")
libusb.libusb_open_device_with_vid_pid.restype = ctypes.c_void_p
libusb.libusb_init(None)
handle = libusb.libusb_open_device_with_vid_pid(None, 0x1d6b, 0x0002)
""", "handle")]


@pytest.mark.parametrize("kind, opener, argument", OTHER_DEVICE, ids=[o[0] for o in OTHER_DEVICE])
def test_a_handle_on_another_device_is_refused(kind, opener, argument):
    run = run_python(opener + f"""
report(error=error_of(varnel.open, handle={argument}))
""", ["--summary"])
    assert run.status == 0, run
    error = run.results["error"]
    assert error is not None and error["class"] == "InvalidHandle", error
    assert "not on a receiver 1209:0001" in error["message"]
    assert "0 vendor requests" in run.stderr


def test_many_addresses_of_readable_memory_are_refused_without_a_crash():
    # Objects of every kind, and buffers full of pointers to readable memory:
    # whatever lies where a handle keeps its device is never followed blindly.
    run = run_python("""
        import ctypes
        things = [1.5, "text" * 40, b"bytes" * 40, [1, 2, 3], {"a": 1}, object(), len, report,
                  ctypes.c_int(7), bytearray(4096)] + [list(range(n)) for n in range(40)]
        pointers = (ctypes.c_void_p * 512)(*[id(t) for t in things] * 10)
        addresses = [id(t) for t in things] + [ctypes.addressof(pointers) + 8 * k
                                               for k in range(0, 400, 3)]
        classes = set()
        for address in addresses:
            error = error_of(varnel.open, handle=address)
            classes.add(error and error["class"])
        report(classes=sorted(map(str, classes)), tried=len(addresses))
    """, ["--summary"])
    assert run.status == 0, run
    assert run.results["classes"] == ["InvalidHandle"]
    assert run.results["tried"] > 150
