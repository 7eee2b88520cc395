# SPDX-License-Identifier: MIT
"""Python against the tool, output for output, on the same virtual receivers:
beside the answers of the table every front end shares
(test_front_end_cases.py), the same documents and lines on standard error
for each choice, and the same vendor requests on the wire for each
operation, permission denied included."""
import os
import struct
import subprocess
import tempfile

import pytest

from conftest import PYTHON, TOOL, child_script, results_in, sim_command, vendor_requests
from test_command_line import DEFAULT_EEPROM

TWO = ["--receivers", "2"]
X_AND_XY = ["--receivers", "2", "--serial", "XY", "--receiver", "2", "--serial", "X"]

# Choosing and documents: (case, varnel-sim options, the choice's options,
# list or info, exit status of both). `python3 -m varnel` and `varnel --json`
# give the same standard output and the same line on standard error.
CHOICES = [
    ("list", TWO, [], "list", 0),
    ("list of other IDs", [], ["--device", "1209:9999"], "list", 1),
    ("info", [], [], "info", 0),
    ("by serial", TWO, ["--serial", "VRN-SIM-0002"], "info", 0),
    ("an exact serial before a longer one", X_AND_XY, ["--serial", "X"], "info", 0),
    ("by serial prefix", [], ["--serial", "VRN"], "info", 0),
    ("a serial prefix two share", TWO, ["--serial", "VRN-SIM-000"], "info", 2),
    ("by port path", TWO, ["--path", "1-2"], "info", 0),
    ("by bus and address", TWO, ["--bus", "1", "--address", "3"], "info", 0),
    ("a non-receiver at the place", TWO, ["--bus", "1", "--address", "1"], "info", 1),
    ("several and none chosen", TWO, [], "info", 2),
    ("none with the serial", TWO, ["--serial", "XYZ"], "info", 1),
    ("none at the path", TWO, ["--path", "1-9"], "info", 1),
]


def _reason(stderr, program):
    """Standard error without the program's name and the tool's progress
    lines (the receiver opened), the libraries' own lines, and warnings."""
    lines = []
    for line in stderr.splitlines():
        if line.startswith(f"{program}: receiver ") or line.startswith(("Varnel ", "DEBUG")):
            continue
        for prefix in (f"{program}: info: ", f"{program}: list: ", f"{program}: "):
            if line.startswith(prefix):
                line = line[len(prefix):]
                break
        lines.append(line)
    return lines


@pytest.mark.parametrize("case, sim, choice, what, status", CHOICES, ids=[c[0] for c in CHOICES])
def test_a_choice_gives_the_tools_answer(case, sim, choice, what, status):
    ours = subprocess.run(sim_command(sim, [PYTHON, "-m", "varnel", what, *choice]),
                          capture_output=True, text=True, timeout=60)
    tools = subprocess.run(sim_command(sim, [TOOL, "--json", *choice, what]),
                           capture_output=True, text=True, timeout=60)
    assert (ours.returncode, tools.returncode) == (status, status), (ours.stderr, tools.stderr)
    assert ours.stdout == tools.stdout
    if status != 0 or what == "info":
        assert _reason(ours.stderr, "python3 -m varnel") == _reason(tools.stderr, "varnel")


def test_permission_denied_gives_the_tools_answer():
    if os.geteuid() != 0:
        pytest.skip("needs root to run the receivers as another user")
    # As the user nobody, with the device node unreadable: LIBUSB_ERROR_ACCESS.
    script = ('chmod 000 "$UMOCKDEV_DIR/dev/bus/usb/001/002"; "$@"; echo "status $?"')
    runs = {}
    for name, command in (("ours", [PYTHON, "-m", "varnel", "info"]),
                          ("tools", [TOOL, "--json", "info"])):
        done = subprocess.run(
            ["setpriv", "--reuid", "nobody", "--regid", "nogroup", "--clear-groups", "--",
             *sim_command([], ["sh", "-c", script, "sh", *command])],
            capture_output=True, text=True, timeout=60, cwd="/",
            env={**os.environ, "TMPDIR": "/tmp"})
        runs[name] = done
    if "status" not in runs["tools"].stdout:
        pytest.skip("the user nobody cannot run this build: " + runs["tools"].stderr[-200:])
    assert runs["ours"].stdout.splitlines()[-1] == runs["tools"].stdout.splitlines()[-1] == \
        "status 1"
    reason = _reason(runs["ours"].stderr, "python3 -m varnel")
    assert reason == _reason(runs["tools"].stderr, "varnel")
    assert "LIBUSB_ERROR_ACCESS" in reason[0] and "udev rule" in reason[0]


# The unit's EEPROM with a clock offset that cancels the nominal sampling
# clock: the library then knows no clock, and SetHWLO refuses before sending.
NO_CLOCK = (DEFAULT_EEPROM[:0x24] + struct.pack("<i", -61_440_000) + DEFAULT_EEPROM[0x28:])

# Operations: (case, varnel-sim options, the tool's words, the Python call on
# an opened receiver, the tool's status, the Python class raised or None, the
# host library's error name). The same requests reach the receiver.
OPERATIONS = [
    ("tune before open", [], ["tune", "7050000"], "rx.tune(7050000)", 0, None, None),
    pytest.param("tune before open, no clock from the EEPROM", ["--eeprom", "NO_CLOCK"],
                 ["tune", "7050000"], "rx.tune(7050000)", 1, "NotOpened",
                 "VARNEL_HOST_ERROR_NOT_OPENED", id="tune before open, no clock from the EEPROM"),
    ("open", [], ["open"], "rx.open()", 0, None, None),
    # A stalled request OpenHW gets past: its result is still 1.
    ("a stall during open", ["--stall", "5"], ["open"], "rx.open()", 0, None, None),
    ("no byte during open", ["--empty", "3"], ["open"], "rx.open()", 0, None, None),
    ("a stall the call reports", ["--stall-code", "0xF2"], ["open", "tune", "7050000"],
     "rx.open(); rx.tune(7050000)", 1, "CallFailed", "VARNEL_HOST_ERROR_STALL"),
    ("an unplug during open", ["--unplug-after", "5"], ["open"], "rx.open()", 1, "Unplugged",
     "VARNEL_HOST_ERROR_UNPLUGGED"),
    ("a hang during open", ["--hang", "5"], ["--timeout", "0.5", "open"], "rx.open()", 1,
     "Wedged", "VARNEL_HOST_ERROR_NOT_ANSWERING"),
]


@pytest.mark.parametrize("case, sim, words, call, status, kind, error",
                         [pytest.param(*o, id=o[0]) if type(o) is tuple else o
                          for o in OPERATIONS])
def test_an_operation_gives_the_tools_answer(case, sim, words, call, status, kind, error):
    timeout = 0.5 if "--timeout" in words else None
    with tempfile.TemporaryDirectory() as tmp:
        no_clock = os.path.join(tmp, "no-clock.eeprom")
        with open(no_clock, "wb") as f:
            f.write(NO_CLOCK)
        sim = [no_clock if o == "NO_CLOCK" else o for o in sim]
        ours, tools = os.path.join(tmp, "ours.pcap"), os.path.join(tmp, "tools.pcap")
        child = os.path.join(tmp, "child")
        os.mkdir(child)
        done = subprocess.run(sim_command(["--pcap", ours, *sim], child_script(f"""
            with varnel.open(timeout={timeout}) as rx:
                report(error=error_of(lambda: exec({call!r}, {{"rx": rx}})))
        """, child)), capture_output=True, text=True, timeout=60)
        r = results_in(child)
        tool = subprocess.run(sim_command(["--pcap", tools, *sim], [TOOL, *words]),
                              capture_output=True, text=True, timeout=60)
        sent, expected = vendor_requests(ours), vendor_requests(tools)
    assert done.returncode == 0, done.stderr
    assert tool.returncode == status, tool.stderr
    got = r["error"]
    assert (got and got["class"], got and got["error"]) == (kind, error), got
    assert sent == expected


def test_the_capture_holds_what_reached_the_receiver():
    # rx.capture (the tool's --pcap) against the launcher's own capture.
    with tempfile.TemporaryDirectory() as tmp:
        ours, bus = os.path.join(tmp, "ours.pcap"), os.path.join(tmp, "bus.pcap")
        child = os.path.join(tmp, "child")
        os.mkdir(child)
        done = subprocess.run(sim_command(["--pcap", bus], child_script(f"""
            with varnel.open() as rx:
                rx.capture({ours!r})
                rx.open(); rx.tune(7050000); rx.filter(200)
                rx.capture_close()
                report(unwritable=error_of(rx.capture, {tmp!r} + "/no/such/folder/x.pcap"))
        """, child)), capture_output=True, text=True, timeout=60)
        r = results_in(child)
        sent, seen = vendor_requests(ours), vendor_requests(bus)
    assert done.returncode == 0, done.stderr
    assert len(sent) > 24 and sent == seen
    assert r["unwritable"]["error"] == "VARNEL_HOST_ERROR_CAPTURE"
