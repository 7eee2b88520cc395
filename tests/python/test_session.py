# SPDX-License-Identifier: MIT
"""The typical session through the package, against the tool's view of the same unit."""
import os
import struct
import subprocess

import pytest

from conftest import EXAMPLES, PYTHON, TOOL, json_document, run_python, sim_command

# The default virtual unit at 1,536,000 S/s after OpenHW, 7.05 MHz, low-pass
# filter and attenuator in.
OFFSET_LEVEL = 17.885455683827338


@pytest.fixture(scope="module")
def session():
    """One session with every operation, and the tool's session beside it."""
    tool = subprocess.Popen([TOOL, "--sim", "--json", "session"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    run = run_python("""
        with varnel.open(rate=1536000) as rx:
            report(status=rx.init(), opened=rx.open(), tuned=rx.tune(7_050_000),
                   tuned_hz=rx.tuned_hz)
            rx.lp30 = True
            rx.att20 = True
            rx.swapiq = False
            report(state=rx.state.as_dict(), lp30=rx.lp30, att20=rx.att20, swapiq=rx.swapiq)
            report(clock=rx.cmd(56).hex(), eeprom=rx.eeprom(0x4000, 32).hex(),
                   block=rx.cmd(9).hex())
            report(adc_before=rx.adc_read(0x3F), adc_write=rx.adc_write(0x3F, 0x20),
                   adc_after=rx.adc_read(0x3F))
            report(filter=rx.filter(5), filter_code=rx.state.filter_code,
                   fifo=[rx.fifo_start(), rx.fifo_stop(), rx.fifo_init()])
            rx.swapiq = True
            report(swapped=[rx.swapiq, rx.state.swapIQchannels])
            rx.lp30 = False
            report(lp30_off=[rx.lp30, rx.state.hwConfigurationCode, rx.state.offsetLevel])
    """)
    out, err = tool.communicate(timeout=120)
    assert tool.returncode == 0, err
    return run, json_document(out)


def test_typical_session_gives_the_units_values(session):
    run, _ = session
    r = run.results
    assert run.status == 0, run
    assert (r["status"], r["opened"], r["tuned"]) == (1, 1, 1)
    assert r["state"]["offsetLevel"] == OFFSET_LEVEL
    assert (r["lp30"], r["att20"], r["swapiq"]) == (True, True, False)
    assert r["state"]["hwConfigurationCode"] == 0x83
    # The NCO word sent times the corrected clock (61,440,000 - 1,500) over 2^32.
    word = r["state"]["twMS"] << 16 | r["state"]["twLS"]
    assert r["tuned_hz"] == word * 61_438_500 / 2**32
    assert abs(r["tuned_hz"] - 7_050_000) < 61_438_500 / 2**32
    # The library's messages reach standard output, in order with the script's.
    assert "Varnel local oscillator set at: 7050000" in run.stdout


def test_state_block_by_name_matches_the_tools_state(session):
    run, tool_state = session
    state = run.results["state"]
    assert list(state) == list(tool_state)  # all 57, in the header's order
    assert len(state) == 57
    for name, value in tool_state.items():
        if isinstance(value, str):  # pointers, as the tool prints them
            assert state[name] == int(value, 16), name
        elif name in ("hwVersion", "fwUSBversion", "NormFactor", "m_fBufferLevel"):
            # The tool prints singles to 9 digits; both must be the same single.
            as_single = struct.unpack("f", struct.pack("f", value))[0]
            assert state[name] == as_single, name
        else:
            assert state[name] == value, name


def test_other_operations_answer_through_the_library(session):
    r = session[0].results
    assert r["clock"] == "247aa903"  # 61,438,500 little-endian
    assert r["eeprom"] == r["block"] and len(r["eeprom"]) == 64
    assert r["adc_write"] == 1 and r["adc_after"] == 0x20
    assert (r["filter"], r["filter_code"]) == (1, 5)
    assert r["fifo"] == [1, 1, 1]
    assert r["swapped"] == [True, 1]
    lp30, code, level = r["lp30_off"]
    assert (lp30, code) == (False, 0x82)
    assert level != OFFSET_LEVEL


def test_the_example_session_prints_the_level_factor():
    done = subprocess.run(sim_command([], [PYTHON, os.path.join(EXAMPLES, "session.py")]),
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert f"offsetLevel {OFFSET_LEVEL!r}" in done.stdout.splitlines()


def test_the_upload_reports_its_progress():
    # Every chunk of the image once, in order, between the begin and the
    # status; what the callback raises comes out once the upload is over.
    run = run_python("""
        steps = []
        with varnel.open() as rx:
            report(status=rx.init(progress=steps.append))
            def refuse(step):
                raise KeyError("enough")
            report(error=error_of(rx.init, progress=refuse), opened=rx.open())
        report(phases=[s["phase"] for s in steps if s["phase"] != "chunk"],
               chunks=[s["chunks_sent"] for s in steps if s["phase"] == "chunk"],
               total=steps[-1]["chunks_total"])
    """, ["--summary"])
    r = run.results
    assert r["status"] == 1, run
    assert r["phases"][0] == "begin" and "status" in r["phases"]
    assert r["chunks"] == list(range(1, r["total"] + 1)) and r["total"] > 1000
    # The second upload ran to its end despite the refusal.
    assert r["error"]["class"] == "KeyError" and r["opened"] == 1
