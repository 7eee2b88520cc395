# SPDX-License-Identifier: MIT
"""Shared helpers: run a piece of Python against the virtual receiver.

Each run is a fresh process (the libraries keep one state block per process)
under varnel-sim, which takes the receiver's faults on its command line. The
paths come from the environment ctest (or scripts/deb-test.sh) sets:
VARNEL_SIM, VARNEL_TOOL, and PYTHONPATH / VARNEL_BUILD_TREE / VARNEL_LIBDIR
for the package and the libraries under test."""
import json
import os
import struct
import subprocess
import tempfile
import textwrap
from typing import Any, Dict, List, Optional


PYTHON = "/usr/bin/python3"
SIM = os.environ.get("VARNEL_SIM", "varnel-sim")
TOOL = os.environ.get("VARNEL_TOOL", "varnel")
HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(os.path.dirname(os.path.dirname(HERE)), "python", "examples")

# What the child script starts and ends with: `report(...)` collects results,
# `error_of(f, ...)` calls f and describes what it raised (None if nothing).
_PRELUDE = """\
import json, sys
import varnel
_results = {}
def report(**values):
    _results.update(values)
def error_of(function, *args, **kwargs):
    try:
        function(*args, **kwargs)
    except Exception as e:
        return {"class": type(e).__name__, "message": str(e),
                "libusb_error": getattr(e, "libusb_error", None),
                "function": getattr(e, "function", None),
                "error": getattr(e, "error", None)}
    return None
try:
"""
_EPILOGUE = """
finally:
    with open(sys.argv[1], "w") as _out:
        json.dump(_results, _out)
"""


class Run:
    """One finished run: its exit status, output and reported results."""

    def __init__(self, status: int, stdout: str, stderr: str, results: Dict[str, Any]) -> None:
        self.status, self.stdout, self.stderr, self.results = status, stdout, stderr, results

    def __repr__(self) -> str:
        return f"exit {self.status}\nstdout:\n{self.stdout}\nstderr:\n{self.stderr}"


def sim_command(sim_args: List[str], command: List[str]) -> List[str]:
    """varnel-sim with faults around a command; the libraries' pauses return
    at once (no test here times them)."""
    return [SIM, "--no-pauses", *sim_args, "--", *command]


def child_script(code: str, folder: str) -> List[str]:
    """Writes `code` (into a try block that reports at the end) as a script in
    folder; returns the interpreter's command line (results go to folder)."""
    body = textwrap.indent(textwrap.dedent(code).strip() + "\n", "    ")
    script = os.path.join(folder, "child.py")
    with open(script, "w") as f:
        f.write(_PRELUDE + body + _EPILOGUE)
    return [PYTHON, script, os.path.join(folder, "results.json")]


def results_in(folder: str) -> Dict[str, Any]:
    """What the child script of folder reported ({} if it never got to it)."""
    path = os.path.join(folder, "results.json")
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        return json.load(f)


def run_python(code: str, sim_args: List[str] = (), timeout: float = 120,
               user: Optional[str] = None) -> Run:
    """Runs `code` in a fresh interpreter under varnel-sim with sim_args (as
    `user`, through runuser, when given: the launcher too)."""
    with tempfile.TemporaryDirectory() as tmp:
        command = sim_command(list(sim_args), child_script(code, tmp))
        if user is not None:
            os.chmod(tmp, 0o777)  # the results are written as that user
            command = ["runuser", "-u", user, "--", *command]
        done = subprocess.run(command, capture_output=True, text=True, timeout=timeout)
        return Run(done.returncode, done.stdout, done.stderr, results_in(tmp))


def json_document(text: str) -> Any:
    """The JSON document in a tool's standard output: from its first line that
    opens one (the libraries' messages may come before it, a summary after)."""
    start = text.index("\n{") + 1 if not text.startswith("{") else 0
    return json.JSONDecoder().raw_decode(text[start:])[0]


def sim_has_option(option: str) -> bool:
    """Whether this varnel-sim knows an option (its --help lists it)."""
    done = subprocess.run([SIM, "--help"], capture_output=True, text=True)
    return option in done.stdout


def vendor_requests(pcap):
    """(setup bytes, data) of every vendor request submitted in a usbmon capture."""
    with open(pcap, "rb") as f:
        data = f.read()
    order = "<" if data[:4] == bytes.fromhex("d4c3b2a1") else ">"
    at, found = 24, []
    while at < len(data):
        included = struct.unpack(order + "I", data[at + 8:at + 12])[0]
        packet = data[at + 16:at + 16 + included]
        at += 16 + included
        kind, setup = packet[8:9], packet[40:48]
        if kind == b"S" and packet[14] == 0 and setup[0] & 0x60 == 0x40:
            found.append((setup.hex(), packet[64:].hex()))
    return found
