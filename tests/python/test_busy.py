# SPDX-License-Identifier: MIT
"""A receiver another process holds: varnel.list() says "busy" and
varnel.open() raises Busy, as a real kernel refuses the second claim; the
refused open keeps nothing open, and an open once the holder let go works.

Runs where the virtual bus refuses a second claim as a kernel does; the
tool's own `list` while the receiver is held tells whether it does."""
import json
import os
import subprocess
import tempfile

import pytest

from conftest import PYTHON, TOOL, sim_command

# Process 1 holds the receiver until told; the tool lists, then process 2
# lists, meets Busy, tells process 1 to let go and opens again.
SCRIPT = """
set -e
{python} -c 'import sys, varnel
rx = varnel.open()
print("held", flush=True)
sys.stdin.readline()
rx.close()
print("let go", flush=True)
sys.stdin.readline()' < {fifo} > {held} &
holder=$!
exec 3> {fifo}
until grep -q held {held}; do sleep 0.05; done
{tool} --json list > {tool_list} || true
{python} -c 'import json, os, time, varnel
def nodes():
    found = []
    for fd in os.listdir("/proc/self/fd"):
        try:
            target = os.readlink(f"/proc/self/fd/{{fd}}")
        except OSError:
            continue
        if "/bus/usb/" in target:
            found.append(target)
    return sorted(found)
listed = varnel.list()
before = nodes()
try:
    varnel.open()
    opened = None
except varnel.Error as e:
    opened = [type(e).__name__, e.libusb_error]
after_busy = nodes()
with open("{go}", "w") as go:
    go.write("go")
while "let go" not in open("{held}").read():
    time.sleep(0.05)
with varnel.open() as rx:
    reopened = [rx.identity["serial"], rx.open()]
    while_open = nodes()
with open("{ours}", "w") as out:
    json.dump({{"list": listed, "open": opened, "before": before, "after_busy": after_busy,
               "reopened": reopened, "while_open": while_open}}, out)' &
ours=$!
until [ -e {go} ]; do sleep 0.05; done
echo go >&3
wait $ours
echo done >&3
wait $holder
"""


@pytest.fixture(scope="module")
def held():
    """What the tool and the second process saw: (tool's list, ours)."""
    with tempfile.TemporaryDirectory() as tmp:
        files = {name: os.path.join(tmp, name)
                 for name in ("fifo", "held", "go", "tool_list", "ours")}
        os.mkfifo(files["fifo"])
        script = SCRIPT.format(python=PYTHON, tool=TOOL, **files)
        done = subprocess.run(sim_command([], ["bash", "-c", script]), capture_output=True,
                              text=True, timeout=120)
        assert done.returncode == 0, done.stderr
        with open(files["tool_list"]) as f:
            tools = json.load(f)
        with open(files["ours"]) as f:
            ours = json.load(f)
    if tools[0]["access"] != "busy":
        pytest.skip("this virtual bus grants a second claim (the tool lists the held "
                    "receiver as ok)")
    return ours


def test_a_held_receiver_is_busy_for_another_process(held):
    assert [r["access"] for r in held["list"]] == ["busy"]
    assert held["open"] == ["Busy", "LIBUSB_ERROR_BUSY"]


def test_after_busy_nothing_stays_open_and_a_later_open_succeeds(held):
    # The check sees the node while a receiver is open.
    assert len(held["while_open"]) == 1, held
    assert held["after_busy"] == held["before"] == []
    assert held["reopened"] == ["VRN-SIM-0001", 1]
