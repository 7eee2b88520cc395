# SPDX-License-Identifier: MIT
"""The edges of the package's checks: the longest buffer `cmd` takes, and
numbers far below a range, which must be refused as those far above it are."""
import subprocess

import pytest

from conftest import TOOL, run_python, sim_command

# The largest command buffer, the EEPROM block's (command 9); the tool takes
# as many buffer bytes.
LONGEST = 32


def test_cmd_takes_the_longest_buffer_and_refuses_one_byte_more():
    run = run_python(f"""
        with varnel.open() as rx:
            report(plain=rx.cmd(9).hex(), full=rx.cmd(9, bytes({LONGEST})).hex(),
                   over=error_of(rx.cmd, 9, bytes({LONGEST + 1})),
                   filter=rx.cmd(48, [3] + [0x77] * {LONGEST - 1}).hex())
    """)
    assert run.status == 0, run
    r = run.results
    assert len(bytes.fromhex(r["full"])) == LONGEST, r
    assert r["full"] == r["plain"], r  # the block read, whatever the buffer held
    assert r["over"] and r["over"]["class"] == "ValueError", r
    assert f"at most {LONGEST}" in r["over"]["message"], r
    # A command answers in its own bytes only, not in the rest given.
    assert r["filter"] == "03", r
    # The tool draws the line at the same place.
    for count, status in ((LONGEST, 0), (LONGEST + 1, 2)):
        done = subprocess.run(sim_command([], [TOOL, "cmd", "9", *["0"] * count]),
                              capture_output=True, text=True, timeout=60)
        assert done.returncode == status, (count, done.stderr)


# (a call far below its argument's range, the state object it must leave
# as it was, or None); each a ValueError naming the argument.
FAR_BELOW = [
    ("setattr(rx.state, 'hwVersion', -1e40)", "hwVersion"),  # float: from -3.4e38
    ("setattr(rx.state, 'fwUSBversion', -3.5e38)", "fwUSBversion"),
    ("setattr(rx.state, 'hwVersion', -10**40)", "hwVersion"),  # an int for a float
    ("setattr(rx.state, 'cntTune', -10**40)", "cntTune"),  # unsigned 8 bits
    ("setattr(rx.state, 'IsOpenedHw', -10**40)", "IsOpenedHw"),  # signed 32 bits
    ("rx.tune(-10**40)", None),
]


@pytest.mark.parametrize("call, name", FAR_BELOW, ids=[c for c, _ in FAR_BELOW])
def test_a_number_far_below_the_range_is_refused(call, name):
    run = run_python(f"""
        watched = {name!r}
        with varnel.open() as rx:
            read = (lambda: getattr(rx.state, watched)) if watched else (lambda: None)
            before = read()
            report(error=error_of(lambda: {call}), same=read() == before)
    """)
    assert run.status == 0, run
    r = run.results
    assert r["error"] and r["error"]["class"] == "ValueError", (call, r)
    assert "out of range" in r["error"]["message"], r
    assert (name or "hz") in r["error"]["message"], r
    assert r["same"], r
