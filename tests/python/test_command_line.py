# SPDX-License-Identifier: MIT
"""python3 -m varnel list | info against the tool's --json list | info on the
same virtual receivers: the same document, byte for byte."""
import os
import subprocess
import tempfile

import pytest

from conftest import PYTHON, TOOL, sim_command

DEFAULT_EEPROM = bytes.fromhex(
    "565758595A5B5C5D5E5F606162636465666768696A6B6C6D6E6F7071727374755652"
    "4E4C24FAFFFF0000A0BF0000003F0000A441" + "FF" * 24 + "0105FFFF")


def _with(image: bytes, at: int, data: bytes) -> bytes:
    return image[:at - 0x4000] + data + image[at - 0x4000 + len(data):]


# (case, EEPROM image or None for the unit's own, varnel-sim options, arguments).
CASES = [
    ("list", None, [], ["list"]),
    ("list of three", None, ["--receivers", "3"], ["list"]),
    ("list of other IDs", None, [], ["--device", "1209:9999", "list"]),
    ("info", None, [], ["info"]),
    ("info by serial among two", None, ["--receivers", "2"], ["--serial", "VRN-SIM-0002", "info"]),
    ("info of an erased EEPROM", b"\xff" * 80, [], ["info"]),
    ("info with an infinite level", _with(DEFAULT_EEPROM, 0x402C, bytes.fromhex("0000807F")),
     [], ["info"]),
    # Every byte of each value distinct: a host-order decoding gives other numbers.
    ("info with asymmetric values", _with(_with(DEFAULT_EEPROM, 0x4024, bytes.fromhex(
        "78563412")), 0x4028, bytes.fromhex("DB0F4940")), [], ["info"]),
]


def _tool_arguments(arguments):
    """The tool's command line for ours: options before the subcommand, --json."""
    return ["--json", *arguments]


def _ours(arguments):
    """Our command line: the subcommand first, options after it."""
    words = [a for a in arguments if a in ("list", "info")]
    return [*words, *[a for a in arguments if a not in ("list", "info")]]


@pytest.mark.parametrize("case, eeprom, sim, arguments", CASES, ids=[c[0] for c in CASES])
def test_the_same_document_as_the_tool(case, eeprom, sim, arguments):
    with tempfile.TemporaryDirectory() as tmp:
        options = list(sim)
        if eeprom is not None:
            path = os.path.join(tmp, "unit.eeprom")
            with open(path, "wb") as f:
                f.write(eeprom)
            options += ["--eeprom", path]
        ours = subprocess.run(sim_command(options, [PYTHON, "-m", "varnel", *_ours(arguments)]),
                              capture_output=True, text=True, timeout=60)
        tools = subprocess.run(sim_command(options, [TOOL, *_tool_arguments(arguments)]),
                               capture_output=True, text=True, timeout=60)
    assert ours.returncode == tools.returncode, (ours.stderr, tools.stderr)
    assert ours.stdout == tools.stdout
    assert ours.stdout.startswith(("[", "{")), tools.stderr
    ours_warnings = [line.split("warning: ", 1)[1] for line in ours.stderr.splitlines()
                     if "warning: " in line]
    tools_warnings = [line.split("warning: ", 1)[1] for line in tools.stderr.splitlines()
                      if "warning: " in line]
    assert ours_warnings == tools_warnings


# (varnel-sim faults, arguments, exit status, words on standard error).
FAILURES = [([], ["info", "--serial", "XYZ"], 1,
             "no receiver 1209:0001 with a serial number 'XYZ' or beginning so"),
            ([], ["list", "--device", "12:zz"], 2, "VID:PID"),
            ([], ["info", "--bus", "1"], 2, "--bus and --address go together"),
            ([], ["state"], 2, "invalid choice"),
            # The library's own line about the stalled read stays off standard output.
            (["--stall", "1"], ["info"], 1, "USB control transfer failed"),
            # The tool's --timeout: the request that got no reply is named.
            (["--hang", "3"], ["info", "--timeout", "0.3"], 1,
             "gave no reply within the timeout: request 3 (0xFF)")]


@pytest.mark.parametrize("faults, arguments, status, words", FAILURES,
                         ids=[" ".join(f[0] + f[1]) for f in FAILURES])
def test_failures_are_told_on_standard_error(faults, arguments, status, words):
    done = subprocess.run(sim_command(faults, [PYTHON, "-m", "varnel", *arguments]),
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == status, done.stderr
    assert done.stdout == ""
    assert words in done.stderr


# A standard output that cannot be written (a full disk, a closed descriptor):
# one line saying so and status 1, as the tool, never a traceback or a 0.
UNWRITABLE = [(["list"], "/dev/full", "No space left on device"),
              (["info"], "/dev/full", "No space left on device"),
              (["--help"], "/dev/full", "No space left on device"),
              (["list"], None, "Bad file descriptor")]


@pytest.mark.parametrize("arguments, output, reason", UNWRITABLE,
                         ids=[f"{' '.join(u[0])} > {u[1] or '&-'}" for u in UNWRITABLE])
def test_an_unwritable_standard_output_is_one_line_and_status_1(arguments, output, reason):
    command = sim_command([], ["sh", "-c", f'exec "$@" {"> " + output if output else ">&-"}',
                               "sh", PYTHON, "-m", "varnel", *arguments])
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          text=True, timeout=60)
    assert done.returncode == 1, done.stderr
    assert done.stderr.splitlines() == [f"python3 -m varnel: cannot write standard output: "
                                        f"{reason}"], done.stderr
